#pragma once
// The process-wide leveled logger. Lines go to standard error: time, the
// level word (coloured when the sink is a colour terminal), the caller's
// source position (at debug level only), message and the entry's fields as
// one-line JSON. Derived loggers nest fields under a namespace or add a fixed field.
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::logger {

enum class Level { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// "debug", "info", "warn"/"warning", "error", "dpanic", "panic", "fatal",
// exactly or in any letter case; empty means info.
std::optional<Level> ParseLevel(std::string_view name);

using Field = std::pair<std::string, nlohmann::ordered_json>;
using Fields = std::initializer_list<Field>;

class Sink;

class Logger {
 public:
  Logger();  // writes to standard error at info level
  Logger(std::shared_ptr<Sink> sink, Level level);

  // Every field of this logger's entries is nested under `ns`.
  Logger Namespaced(std::string ns) const;
  // Every entry carries key=value beside its own fields.
  Logger With(std::string key, nlohmann::ordered_json value) const;

  bool Enabled(Level level) const { return level >= level_; }
  Level level() const { return level_; }

  void Log(Level level, std::string_view msg, const std::vector<Field>& fields,
           const std::source_location& loc) const;

  void Debug(std::string_view msg, Fields f = {},
             std::source_location loc = std::source_location::current()) const {
    if (Enabled(Level::Debug)) Log(Level::Debug, msg, f, loc);
  }
  void Info(std::string_view msg, Fields f = {},
            std::source_location loc = std::source_location::current()) const {
    if (Enabled(Level::Info)) Log(Level::Info, msg, f, loc);
  }
  void Warn(std::string_view msg, Fields f = {},
            std::source_location loc = std::source_location::current()) const {
    if (Enabled(Level::Warn)) Log(Level::Warn, msg, f, loc);
  }
  void Error(std::string_view msg, Fields f = {},
             std::source_location loc = std::source_location::current()) const {
    if (Enabled(Level::Error)) Log(Level::Error, msg, f, loc);
  }

 private:
  std::shared_ptr<Sink> sink_;
  Level level_ = Level::Info;
  std::vector<Field> fixed_;  // plain fields added by With
  std::string namespace_;     // empty: none
};

// Where log lines go; tests capture them.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
  // Whether lines may carry colour escapes.
  virtual bool Colour() const { return false; }
};

// Creates the process-wide logger and the derived ones at the given level.
void Init(Level level);
const Logger& Get();         // the process-wide logger
const Logger& Binmanager();  // namespace "binmanager"
const Logger& Cmd();         // namespace "cmd"
const Logger& Runner();      // namespace "runner"

}  // namespace quillmere::logger

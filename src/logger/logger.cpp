/*
 * Builds each log entry as one complete tab-separated line in the calling thread and hands it to a
 * sink in a single call. Loggers are values: deriving one copies its settings and shares its sink,
 * so the default loggers all write through one object and its lock. Four shared loggers exist from
 * first use at info level; Init replaces them in place without a lock, so it belongs before other
 * threads log.
 */
#include "logger/logger.hpp"

#include <sys/time.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"

namespace quillmere::logger {

namespace {

class StderrSinkImpl : public Sink {
 public:
  bool Colour() const override { return colour_; }
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    (void)fs::WriteAll(2, line, "standard error");  // a log line has nowhere to report to
  }

 private:
  std::mutex mu_;
  bool colour_ = output::FancyTerminal(2);
};

std::string nowText() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  struct tm tm {};
  ::localtime_r(&tv.tv_sec, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &tm);
  // Integer division drops the remainder: 45678 microseconds become .045 and 999999 become .999,
  // never a fourth digit.
  return fmt::format("{}.{:03d}{}", std::string_view(buf, n), static_cast<int>(tv.tv_usec / 1000),
                     zone);
}

// Each level's word in a log line and its colour on a terminal.
struct LevelName {
  Level level;
  std::string_view word;
  int colour;
};
constexpr LevelName kLevels[] = {
    {Level::Debug, "DEBUG", 35}, {Level::Info, "INFO", 34},     {Level::Warn, "WARN", 33},
    {Level::Error, "ERROR", 31}, {Level::DPanic, "DPANIC", 31}, {Level::Panic, "PANIC", 31},
    {Level::Fatal, "FATAL", 31},
};

const LevelName& levelName(Level level) {
  for (const auto& l : kLevels)
    if (l.level == level) return l;
  // A value outside the table is shown as INFO, which relies on that row staying second.
  return kLevels[1];
}

// Keeps the last directory and the file name: "/src/logger/logger.cpp" has its last slashes at 4
// and 11, so all up to 4 goes and "logger/logger.cpp" is left; "src/main.cpp" has no second slash
// and stays whole.
std::string callerText(const std::source_location& loc) {
  std::string_view file = loc.file_name();
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    file.remove_prefix(prev == std::string_view::npos ? 0 : prev + 1);
  }
  return fmt::format("{}:{}", file, loc.line());
}

struct Globals {
  Logger root;
  Logger binmanager;
  Logger cmd;
  Logger runner;
};

Globals& globals() {
  static Globals g{Logger(), Logger().Namespaced("binmanager"), Logger().Namespaced("cmd"),
                   Logger().Namespaced("runner")};
  return g;
}

// Standard error; coloured only on a terminal, never with NO_COLOR set or
// TERM=dumb.
std::shared_ptr<Sink> StderrSink() {
  static std::shared_ptr<Sink> sink = std::make_shared<StderrSinkImpl>();
  return sink;
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  std::string lower = strings::ToLower(name);
  if (lower.empty()) return Level::Info;
  if (lower == "warning") return Level::Warn;
  for (const auto& l : kLevels)
    if (strings::ToLower(l.word) == lower) return l.level;
  return std::nullopt;
}

Logger::Logger() : sink_(StderrSink()) {}
Logger::Logger(std::shared_ptr<Sink> sink, Level level) : sink_(std::move(sink)), level_(level) {}

// Sets the name instead of extending it: a second call replaces the first. Fixed fields come along
// and stay outside the namespace.
Logger Logger::Namespaced(std::string ns) const {
  Logger l = *this;
  l.namespace_ = std::move(ns);
  return l;
}

Logger Logger::With(std::string key, nlohmann::ordered_json value) const {
  Logger l = *this;
  l.fixed_.emplace_back(std::move(key), std::move(value));
  return l;
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields,
                 const std::source_location& loc) const {
  if (!Enabled(level) || !sink_) return;
  std::string line = nowText();
  line.push_back('\t');
  const LevelName& name = levelName(level);
  if (sink_->Colour())
    line += fmt::format("\x1b[{}m{}\x1b[0m", name.colour, name.word);
  else
    line += name.word;
  line.push_back('\t');
  // Where a line comes from helps whoever debugs, not a CI log or a hook.
  if (level_ <= Level::Debug) {
    // The test is on this logger's own threshold, so at debug level an error line carries its
    // position too.
    line += callerText(loc);
    line.push_back('\t');
  }
  line += msg;
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [k, v] : fixed_) obj[k] = v;
  // Fixed run=1 and entry field n=2 under cmd give run beside a cmd object holding n; an entry
  // without fields still gets an empty cmd object. Without a namespace, an entry's field replaces
  // a fixed one of the same key.
  if (!namespace_.empty()) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    for (const auto& [k, v] : fields) inner[k] = v;
    obj[namespace_] = std::move(inner);
  } else {
    for (const auto& [k, v] : fields) obj[k] = v;
  }
  if (!obj.empty()) {
    line.push_back('\t');
    line += json::Write(obj, {.indent = 0, .sortKeys = false, .escapeHtml = false});
  }
  line.push_back('\n');
  sink_->Write(line);
}

void Init(Level level) {
  Globals& g = globals();
  // Root goes first because the others copy its sink and level. References from Get and its
  // siblings see the new values, while loggers copied earlier keep theirs.
  g.root = Logger(StderrSink(), level);
  g.binmanager = g.root.Namespaced("binmanager");
  g.cmd = g.root.Namespaced("cmd");
  g.runner = g.root.Namespaced("runner");
}

const Logger& Get() { return globals().root; }
const Logger& Binmanager() { return globals().binmanager; }
const Logger& Cmd() { return globals().cmd; }
const Logger& Runner() { return globals().runner; }

}  // namespace quillmere::logger

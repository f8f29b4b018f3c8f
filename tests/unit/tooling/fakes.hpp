#pragma once
// Stand-ins for the executor's collaborators: the app registry, the result
// cache, process start-up and the clock, so that scheduling and timing are
// tested without starting processes or sleeping.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "tooling/scheduler.hpp"

namespace quillmere::tooling::fakes {

// Every name is an app; `apps` overrides the default, the binary of that name.
class Apps : public AppManager {
 public:
  std::map<std::string, CommandInfo> apps;
  Result<std::string> GetBinaryPath(const std::string& name) const override { return name; }
  Result<CommandInfo> GetCommandInfo(const std::string& name) const override {
    if (name == "nope") return Fail("app not found: " + name);
    auto it = apps.find(name);
    if (it == apps.end()) return CommandInfo{"binary", name, {}, {}};
    return it->second;
  }
};

class Cache : public ResultCache {
 public:
  std::set<std::string> cached;  // "tool|file"
  std::vector<std::string> recorded;
  int saves = 0;
  int mayChange = 0;  // processes announced before they started
  std::mutex mu;
  bool ShouldRun(const std::string& file, const std::string& tool, const std::string&,
                 bool enabled) override {
    std::lock_guard l(mu);
    return !enabled || !cached.count(tool + "|" + file);
  }
  std::optional<cache::FileIdentity> Identify(const std::string& file) override {
    (void)file;
    return cache::FileIdentity{};
  }
  Status AfterLint(const std::string& file, const std::string& tool, bool,
                   const cache::FileIdentity&) override {
    std::lock_guard l(mu);
    recorded.push_back("lint:" + tool + "|" + file);
    return Ok();
  }
  Status AfterFix(const std::string& file, const std::string& tool, bool) override {
    std::lock_guard l(mu);
    recorded.push_back("fix:" + tool + "|" + file);
    return Ok();
  }
  Status Save() override {
    std::lock_guard l(mu);
    ++saves;
    return Ok();
  }
  void FilesMayChange() override {
    std::lock_guard l(mu);
    ++mayChange;
  }
};

// A clock that moves only when told to.
class ManualClock : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::milliseconds(ms.load())); }
  void Advance(int64_t d) { ms += d; }
  std::atomic<int64_t> ms{0};
};

// Starts nothing: each launch is remembered and answered by `respond`
// (by default: the arguments echoed on one line, exit status 0).
class Launcher : public process::Launcher {
 public:
  std::function<process::Outcome(const process::Options&)> respond;
  process::Outcome Launch(const process::Options& o) override {
    {
      std::lock_guard l(mu);
      launched.push_back(o);
    }
    if (respond) return respond(o);
    return Echo(o, 0);
  }
  // argv[0] of every launch, in order of start.
  std::vector<std::string> Programs() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& o : launched) out.push_back(o.argv[0]);
    return out;
  }
  static process::Outcome Echo(const process::Options& o, int exitCode) {
    process::Outcome r;
    r.exitCode = exitCode;
    r.output =
        strings::Join(std::vector<std::string>(o.argv.begin() + 1, o.argv.end()), " ") + "\n";
    return r;
  }
  std::mutex mu;
  std::vector<process::Options> launched;
};

inline Task MakeTask(const std::string& tool, const std::string& mode,
                     std::vector<std::string> args, std::optional<std::vector<std::string>> files,
                     std::vector<std::string> globs = {"**/*"}) {
  Task t;
  t.ToolName = tool;
  t.Operation = "lint";
  t.OpConfig.Command = tool;
  t.OpConfig.Mode = mode;
  t.OpConfig.Args = std::move(args);
  t.OpConfig.Globs = std::move(globs);
  t.Files = std::move(files);
  return t;
}

}  // namespace quillmere::tooling::fakes

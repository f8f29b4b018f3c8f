#include "env/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace quillmere::env {

namespace {

constexpr const char* kProgramName = "quillmere";

EnvVar makeVar(const char* suffix, const char* def, const char* desc) {
  return EnvVar{strings::ToUpper(kProgramName) + suffix, def, desc};
}

int intSetting(const EnvVar& var) {
  std::string v = Get(var.Name.c_str());
  long long fallback = *strings::ParseInt(var.DefaultValue);
  if (v.empty()) return static_cast<int>(fallback);
  auto n = strings::ParseInt(v);
  if (!n || *n <= 0 || *n > 0x7fffffff) return static_cast<int>(fallback);
  return static_cast<int>(*n);
}

}  // namespace

std::string Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const EnvVar& CacheDirVar() {
  static const EnvVar v = makeVar("_CACHE_DIR", "", "Custom cache directory path");
  return v;
}
const EnvVar& LogLevelVar() {
  static const EnvVar v = makeVar("_LOG_LEVEL", "info", "Log level (debug, info, warn, error)");
  return v;
}
const EnvVar& MaxCmdLengthVar() {
  static const EnvVar v =
      makeVar("_MAX_CMD_LENGTH", "32000", "Maximum command line length for batch mode chunking");
  return v;
}
const EnvVar& MaxErrorCommandDisplayVar() {
  static const EnvVar v =
      makeVar("_MAX_ERROR_CMD_DISPLAY", "120",
              "Maximum command length to display in error output (will be truncated with ...)");
  return v;
}
const EnvVar& MaxParallelWorkersVar() {
  static const EnvVar v = makeVar("_MAX_PARALLEL_WORKERS", "4",
                                  "Maximum number of parallel workers for task execution");
  return v;
}
const EnvVar& TimingsVar() {
  static const EnvVar v = makeVar(
      "_TIMINGS", "0", "Enable detailed timing output for each stage (1=enabled, 0=disabled)");
  return v;
}

const EnvVar& DownloadStallTimeoutVar() {
  static const EnvVar v =
      makeVar("_DOWNLOAD_STALL_TIMEOUT", "60",
              "Seconds a download may receive nothing (or take to connect) before it fails");
  return v;
}

namespace {
// The working directory the process started in. A relative cache directory
// is taken against it, so tools running elsewhere (workingDir "file-dir")
// still find their managed binaries under the same absolute path.
const std::string& startDir() {
  static const std::string dir = fs::Getwd();
  return dir;
}
// Captured while the process is still single-threaded and where it began.
[[maybe_unused]] const bool startDirCaptured = !startDir().empty();
}  // namespace

namespace {
std::string cachePathAsSet() {
  std::string custom = Get(CacheDirVar().Name.c_str());
  if (!custom.empty()) return custom;
  std::string home = Get("HOME");
  if (!home.empty()) return fs::Join(fs::Join(home, ".cache"), kProgramName);
  std::string xdg = Get("XDG_CACHE_HOME");
  if (!xdg.empty()) return fs::Join(xdg, kProgramName);
  std::string local = Get("LOCALAPPDATA");
  if (!local.empty()) return fs::Join(fs::Join(local, kProgramName), "cache");
  std::string tmp = Get("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return fs::Join(tmp, std::string(kProgramName) + "-cache");
}
}  // namespace

std::string GetCachePath() {
  std::string path = cachePathAsSet();
  return fs::IsAbs(path) ? fs::Clean(path) : fs::Join(startDir(), path);
}

std::string GetBinPath() { return fs::Join(GetCachePath(), ".bin"); }

logger::Level GetLogLevel() {
  std::string v = Get(LogLevelVar().Name.c_str());
  if (v.empty()) v = LogLevelVar().DefaultValue;
  return logger::ParseLevel(v).value_or(logger::Level::Info);
}

int GetMaxCommandLength() { return intSetting(MaxCmdLengthVar()); }
int GetMaxErrorCommandDisplay() { return intSetting(MaxErrorCommandDisplayVar()); }
int GetMaxParallelWorkers() { return intSetting(MaxParallelWorkersVar()); }
int GetDownloadStallTimeout() { return intSetting(DownloadStallTimeoutVar()); }

bool IsTimingsEnabled() {
  std::string v = Get(TimingsVar().Name.c_str());
  if (v.empty()) v = TimingsVar().DefaultValue;
  auto n = strings::ParseInt(v);
  return n && *n == 1;
}

const EnvVar& ToolTimeoutVar() {
  static const EnvVar v = makeVar(
      "_TOOL_TIMEOUT", "0", "Seconds a tool process may run before it is killed (0: no limit)");
  return v;
}
const EnvVar& ConfigTimeoutVar() {
  static const EnvVar v =
      makeVar("_CONFIG_TIMEOUT", "30", "Seconds a configuration script may run before it fails");
  return v;
}
int GetToolTimeout() { return intSetting(ToolTimeoutVar()); }
int GetConfigTimeout() { return intSetting(ConfigTimeoutVar()); }

const EnvVar& MaxDownloadSizeVar() {
  static const EnvVar v = makeVar("_MAX_DOWNLOAD_SIZE", "2G",
                                  "Most bytes a binary download may bring (K, M, G suffixes)");
  return v;
}

int64_t GetMaxDownloadSize() {
  auto parse = [](std::string v) -> std::optional<int64_t> {
    v = std::string(strings::TrimSpace(v));
    int64_t unit = 1;
    if (!v.empty()) {
      switch (v.back()) {
        case 'k':
        case 'K':
          unit = int64_t{1} << 10;
          break;
        case 'm':
        case 'M':
          unit = int64_t{1} << 20;
          break;
        case 'g':
        case 'G':
          unit = int64_t{1} << 30;
          break;
        default:
          break;
      }
      if (unit != 1) v.pop_back();
    }
    auto n = strings::ParseInt(v);
    if (!n || *n <= 0 || *n > (int64_t{1} << 50) / unit) return std::nullopt;
    return *n * unit;
  };
  if (auto n = parse(Get(MaxDownloadSizeVar().Name.c_str()))) return *n;
  return *parse(MaxDownloadSizeVar().DefaultValue);
}
const EnvVar& StashUnstagedVar() {
  static const EnvVar v = makeVar(
      "_STASH_UNSTAGED", "1",
      "Check the staged content in --file-scoped runs by setting unstaged changes aside (0=off)");
  return v;
}

bool IsStashUnstagedEnabled() { return Get(StashUnstagedVar().Name.c_str()) != "0"; }

const EnvVar& SkipVar() {
  static const EnvVar v =
      makeVar("_SKIP", "", "Tools that lint and fix leave out, separated by commas");
  return v;
}

std::vector<std::string> GetSkippedTools() {
  std::vector<std::string> out;
  for (const auto& piece : strings::Split(Get(SkipVar().Name.c_str()), ',')) {
    std::string name(strings::TrimSpace(piece));
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

const EnvVar& HooksVar() {
  static const EnvVar v = makeVar("_HOOKS", "1", "0 turns git hooks off (they exit 0 at once)");
  return v;
}

bool AreHooksEnabled() { return Get(HooksVar().Name.c_str()) != "0"; }

const EnvVar& FileMonitorVar() {
  static const EnvVar v =
      makeVar("_FILE_MONITOR", "1", "0 stops asking a running watchman what changed");
  return v;
}
bool IsFileMonitorEnabled() { return Get(FileMonitorVar().Name.c_str()) != "0"; }

const EnvVar& FileMonitorWatchVar() {
  static const EnvVar v =
      makeVar("_FILE_MONITOR_WATCH", "0", "1 lets a run start watchman and watch the repository");
  return v;
}
bool MayStartFileMonitor() { return Get(FileMonitorWatchVar().Name.c_str()) == "1"; }

}  // namespace quillmere::env

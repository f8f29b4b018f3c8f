/*
 * Resolves app names against the configuration's registry, and installs, runs or validates what
 * they stand for. A binary app's cache path is derived from its pin and the platform, and whatever
 * exists at that path is taken as installed. GetBinaryPath and installInternal share one sequence:
 * look, take the in-process mutex, take the cross-process file lock, look again, then download.
 * That order keeps waiting threads and processes from repeating a finished download. ValidateAll
 * skips the look and fetches the pins again, while Run and Exec share runApp and differ in how
 * they report its outcome.
 */
#include "binmanager/binmanager.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <thread>
#include <utility>

#include <memory>
#include <mutex>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process.hpp"
#include "binmanager/download.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::binmanager {

namespace {

const logger::Logger& lg() { return logger::Binmanager(); }

// Follows symbolic links, so a dangling link counts as absent, and so does a path that stat cannot
// reach for some other reason. A directory counts as present.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One download per cache path at a time in this process: the threads that
// arrive while it runs wait and then find the file. Other processes may
// still race; they each write their own temporary files and rename.
std::mutex& pathLock(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // The guard covers the map lookup alone and is released on return; the caller then locks the
  // mutex it was given. Entries are not erased, so the reference stays valid while other threads
  // add paths.
  std::lock_guard lk(guard);
  auto& m = locks[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The other half of the same guard, across processes: an exclusive lock on
// a file in the app's cache directory. Whoever holds it downloads; the
// others wait and then find the file in place.
class ProcessLock {
 public:
  // Without a usable cache directory there is nothing to guard: the
  // download itself then reports what is wrong with the directory.
  static Result<ProcessLock> Acquire(const std::string& dir) {
    // The callers pass the app's own directory, so two pins of one app wait for each other across
    // processes, whereas pathLock tells them apart.
    std::string path = fs::Join(dir, ".lock");
    if (!fs::MakeDirs(dir, 0755)) return ProcessLock(-1);
    // Close-on-exec matters because flock belongs to the open file description: a program started
    // meanwhile that kept the descriptor would hold the lock after we close ours.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      lg().Debug("cannot open lock file", {{"path", path}, {"error", fs::ErrnoText(errno)}});
      return ProcessLock(-1);
    }
    ProcessLock lock(fd);
    // Polled, so a stop on a signal is not stuck behind another process.
    auto stop = interrupt::Token();
    // The first attempt comes before the stop check, so a free lock is taken without sleeping. A
    // held lock or an interrupted call is retried about every 50 ms; another errno ends the wait.
    // On the error returns the destructor of `lock` closes the descriptor.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return Fail("failed to lock " + path + ": " + fs::ErrnoText(errno));
      }
      if (stop.stop_requested()) return Fail("interrupted while waiting for " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lock;
  }
  // Leaves -1 behind, so the moved-from object closes nothing and the lock survives the move out
  // of Acquire.
  ProcessLock(ProcessLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ProcessLock& operator=(ProcessLock&&) = delete;
  ~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  explicit ProcessLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// "darwin/amd64, windows/amd64", or "none".
std::string pinnedPlatforms(const config::App& app) {
  // Needs app.Binary to be set; getBinaryInfo tests that before it builds either message. "none"
  // also results when OS entries exist but hold no architecture.
  std::string out;
  for (const auto& [os, archs] : app.Binary->Binaries) {
    for (const auto& [arch, info] : archs) {
      (void)info;
      if (!out.empty()) out += ", ";
      out += os + "/" + arch;
    }
  }
  return out.empty() ? "none" : out;
}

// A signal takes precedence over the exit code. Signal 15, which strsignal calls "Terminated" on
// Linux, gives "signal: terminated"; exit code 2 without a signal gives "exit status 2".
std::string exitText(const process::Outcome& o) {
  if (o.signal != 0) {
    const char* name = ::strsignal(o.signal);
    std::string s = name ? name : std::to_string(o.signal);
    // tolower is undefined for negative values other than EOF, hence the detour through unsigned
    // char.
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return "signal: " + s;
  }
  return "exit status " + std::to_string(o.exitCode);
}

}  // namespace

// The pointer leads into the configuration's map and is valid as long as that entry is. Callers
// get null both for an unknown name and for a missing map.
const config::App* BinManager::find(const std::string& name) const {
  if (!mapOfApps) return nullptr;
  auto it = mapOfApps->find(name);
  return it == mapOfApps->end() ? nullptr : &it->second;
}

// Looks up app, OS and architecture in turn, so the message names the first thing that is missing.
// Of these errors, the unknown name is the one marked NotFound; for a missing platform the text
// lists the pins that do exist. The pin is returned by value.
Result<config::BinaryOsArchInfo> BinManager::getBinaryInfo(const std::string& name,
                                                           const OsType& osType,
                                                           const ArchType& archType) const {
  const config::App* app = find(name);
  if (!app) return Fail("binary '" + name + "' not found in registry", ErrorKind::NotFound);
  if (!app->Binary) return Fail("app '" + name + "' is not a binary type");
  const auto& byOs = app->Binary->Binaries;
  auto os = byOs.find(osType);
  if (os == byOs.end()) {
    return Fail("binary '" + name + "' is not available for OS '" + osType +
                "' (pinned platforms: " + pinnedPlatforms(*app) + ")");
  }
  auto arch = os->second.find(archType);
  if (arch == os->second.end()) {
    return Fail("binary '" + name + "' is not available for OS '" + osType +
                "' and architecture '" + archType +
                "' (pinned platforms: " + pinnedPlatforms(*app) + ")");
  }
  return arch->second;
}

Result<std::string> BinManager::getBinaryPath(const std::string& name, const OsType& osType,
                                              const ArchType& archType) const {
  // The name becomes a directory of the cache: it must stay one level below it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Fail("app name '" + name + "' cannot be used as a cache directory name",
                ErrorKind::InvalidArgument);
  }
  // The hash covers the pin's URL and digest as well as the platform, so editing either leads to a
  // new path and the file cached under the old one is no longer looked up.
  auto info = TRY(getBinaryInfo(name, osType, archType));
  std::string hash =
      TRY_WRAP(calculateConfigHash(info, osType, archType), "failed to calculate config hash");
  return fs::Join(fs::Join(env::GetBinPath(), name), hash);
}

Result<std::string> BinManager::GetBinaryPath(const std::string& name) const {
  OsType os = TRY(HostOsType());
  ArchType arch = TRY(HostArchType());
  std::string path = TRY(getBinaryPath(name, os, arch));
  // A hit here takes no lock, which keeps the common case cheap.
  if (pathExists(path)) {
    lg().Debug("binary found in cache", {{"name", name}, {"path", path}});
    return path;
  }
  // Mutex first, file lock second, the same order as in installInternal. Both stay held until the
  // return, so the second look and the download run under them. A ProcessLock without a descriptor
  // still counts as acquired, and the download goes ahead.
  std::lock_guard lk(pathLock(path));
  auto held = ProcessLock::Acquire(fs::Dir(path));
  if (!held) return FailWrap(held.error(), "failed to download " + name);
  if (pathExists(path)) {  // another thread or process got it while we waited
    lg().Debug("binary found in cache", {{"name", name}, {"path", path}});
    return path;
  }
  lg().Debug("binary not found in cache, downloading", {{"name", name}});
  auto st = download(name, os, arch);
  if (!st) return FailWrap(st.error(), "failed to download " + name);
  return path;
}

// Sections are tested in the order shell, binary, uvx, pnpm, and the first one present decides.
// The binary branch may download; the others just assemble strings from the configuration.
Result<CommandInfo> BinManager::GetCommandInfo(const std::string& appName) const {
  const config::App* app = find(appName);
  if (!app) return Fail("app '" + appName + "' not found in registry", ErrorKind::NotFound);
  if (app->Shell) return CommandInfo{"shell", app->Shell->Name, app->Shell->Args, app->Shell->Env};
  if (app->Binary) {
    std::string path = TRY(GetBinaryPath(appName));
    return CommandInfo{"binary", path, {}, {}};
  }
  if (app->Uvx) {
    std::string pkg = app->Uvx->PackageName;
    if (!app->Uvx->Version.empty()) pkg += "==" + app->Uvx->Version;
    return CommandInfo{"uvx", "uvx", {pkg}, {}};
  }
  if (app->Pnpm) {
    std::string pkg = app->Pnpm->PackageName;
    if (!app->Pnpm->Version.empty()) pkg += "@" + app->Pnpm->Version;
    return CommandInfo{"pnpm", "pnpm", {"dlx", pkg}, {}};
  }
  return Fail("app '" + appName + "' has no valid configuration");
}

// An app with no known section is listed as "unknown" rather than dropped, so the list has as many
// entries as the map. Nothing is resolved or downloaded.
std::vector<AppInfo> BinManager::GetAppsList() const {
  std::vector<AppInfo> out;
  if (!mapOfApps) return out;
  for (const auto& [name, app] : *mapOfApps) {
    if (app.Binary)
      out.push_back({name, "binary", ""});
    else if (app.Uvx)
      out.push_back({name, "uvx", ""});
    else if (app.Pnpm)
      out.push_back({name, "pnpm", ""});
    else if (app.Shell)
      out.push_back({name, "shell", app.Shell->Name});
    else
      out.push_back({name, "unknown", ""});
  }
  return out;
}

Result<process::Outcome> BinManager::runApp(const std::string& appName,
                                            const std::vector<std::string>& args) const {
  const config::App* app = find(appName);
  if (!app) return Fail("app '" + appName + "' not found in registry", ErrorKind::NotFound);

  std::vector<std::string> argv;
  if (app->Shell) {
    // The configured arguments go before the caller's: Args {"-c"} and args {"x"} give the program
    // name, "-c", "x".
    argv.push_back(app->Shell->Name);
    argv.insert(argv.end(), app->Shell->Args.begin(), app->Shell->Args.end());
    argv.insert(argv.end(), args.begin(), args.end());
    lg().Debug("executing shell command",
               {{"name", appName},
                {"command", app->Shell->Name},
                {"config_args", app->Shell->Args},
                {"exec_args", args},
                {"all_args", std::vector<std::string>(argv.begin() + 1, argv.end())}});
  } else {
    // This may block on the locks and download the binary before anything is started.
    auto path = GetBinaryPath(appName);
    if (!path) return FailWrap(path.error(), "failed to get binary path for " + appName);
    argv.push_back(*path);
    argv.insert(argv.end(), args.begin(), args.end());
    lg().Debug("executing binary", {{"name", appName}, {"path", *path}, {"args", args}});
  }

  std::vector<std::string> env = process::Environ();
  // CI is set before the app's own entries, so a shell app that configures CI itself has the last
  // word.
  process::SetEnv(env, "CI", "true");
  if (app->Shell) {
    for (const auto& [k, v] : app->Shell->Env) process::SetEnv(env, k, v);
  }

  process::Options opts;
  opts.argv = std::move(argv);
  opts.env = std::move(env);
  opts.output = process::OutputMode::Inherit;
  opts.inheritStdin = true;
  // The child stays in our process group, in the terminal's foreground; its
  // signals are its own business and we wait for its verdict.
  interrupt::ForegroundChild foreground;
  // A stop that came before the child took over ends here: nothing started.
  if (interrupt::Token().stop_requested())
    return Fail("failed to execute " + appName + ": interrupted");
  // The callback captures `foreground` by reference, so that object has to stay alive throughout
  // process::Run.
  opts.onStarted = [&foreground](int pid) { foreground.Started(pid); };
  process::Outcome o = process::Run(opts);
  // A failed start becomes an error. A child that started and then ended badly is still a
  // successful result here, left for Run and Exec to judge.
  if (!o.started()) return Fail("failed to execute " + appName + ": " + o.startError);
  return o;
}

Result<int> BinManager::Run(const std::string& appName,
                            const std::vector<std::string>& args) const {
  process::Outcome o = TRY(runApp(appName, args));
  // The shell convention: signal 9 gives 137 and signal 15 gives 143.
  if (o.signal != 0) return 128 + o.signal;
  return o.exitCode;
}

Status BinManager::Exec(const std::string& appName, const std::vector<std::string>& args) const {
  process::Outcome o = TRY(runApp(appName, args));
  if (o.exitCode != 0) return Fail("failed to execute " + appName + ": " + exitText(o));
  return Ok();
}

Status BinManager::installInternal(bool includeOptional) const {
  // The host platform is worked out before the null test, so a failure to detect it is reported
  // even for an empty registry.
  OsType os = TRY(HostOsType());
  ArchType arch = TRY(HostArchType());
  if (!mapOfApps) return Ok();
  for (const auto& [name, app] : *mapOfApps) {
    if (!includeOptional && !app.Required) {
      lg().Debug("skipping optional binary", {{"name", name}});
      continue;
    }
    std::string path =
        TRY_WRAP(getBinaryPath(name, os, arch), "failed to get binary path for " + name);
    if (pathExists(path)) {
      lg().Debug("binary already cached, skipping", {{"name", name}, {"path", path}});
      continue;
    }
    // Both locks belong to one turn of the loop and are released before the next app. An error
    // returns at once: apps installed earlier stay in the cache and later ones are not tried.
    std::lock_guard lk(pathLock(path));
    auto held = TRY_WRAP(ProcessLock::Acquire(fs::Dir(path)), "failed to install " + name);
    // Another thread or process may have installed it while we waited for the locks.
    if (pathExists(path)) continue;
    TRY_WRAP(download(name, os, arch), "failed to install " + name);
  }
  return Ok();
}

// A failure does not stop the loop, so total equals success plus failed. One app pinned for two
// systems with two architectures each counts as 4, and a single bad pin among them ends as
// "validation failed for 1/4 binaries". With no binary apps nothing is fetched and the result is
// Ok.
Status BinManager::ValidateAll() const {
  lg().Info("starting validation of all binaries for all platforms");
  int total = 0, success = 0, failed = 0;
  std::vector<std::string> failures;
  if (mapOfApps) {
    for (const auto& [name, app] : *mapOfApps) {
      if (!app.Binary) continue;
      for (const auto& [os, archs] : app.Binary->Binaries) {
        for (const auto& [arch, info] : archs) {
          (void)info;
          ++total;
          lg().Info("validating binary", {{"name", name}, {"os", os}, {"arch", arch}});
          Status st;
          {
            // If the path cannot be worked out there is nothing to lock; download then runs into
            // the error itself, and it is recorded like the other failures.
            auto path = getBinaryPath(name, os, arch);
            std::unique_lock<std::mutex> lk;
            if (path) lk = std::unique_lock(pathLock(*path));
            // The cached file is replaced after the fresh copy has passed its digest check and
            // been unpacked, so a pin that fails either step leaves an existing file in place.
            st = download(name, os, arch);
          }
          if (!st) {
            failures.push_back(name + "/" + os + "/" + arch + ": " + st.error().message());
            lg().Error(
                "validation failed",
                {{"name", name}, {"os", os}, {"arch", arch}, {"error", st.error().message()}});
            ++failed;
          } else {
            lg().Info("validation successful", {{"name", name}, {"os", os}, {"arch", arch}});
            ++success;
          }
        }
      }
    }
  }
  lg().Info("validation completed", {{"total", total}, {"success", success}, {"failed", failed}});
  if (failed == 0) {
    lg().Info("all binaries validated successfully");
    return Ok();
  }
  lg().Error("validation failures", {{"failures", failures}});
  return Fail("validation failed for " + std::to_string(failed) + "/" + std::to_string(total) +
              " binaries");
}

}  // namespace quillmere::binmanager

#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/strings.hpp"

extern char** environ;

namespace quillmere::process {

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> FindOnPath(const std::string& program, std::string_view path) {
  for (const std::string& dir : strings::Split(path, ':')) {
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
  }
  return std::nullopt;
}

void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  std::string prefix = key + "=";
  for (auto& e : env) {
    if (e.compare(0, prefix.size(), prefix) == 0) {
      e = prefix + value;
      return;
    }
  }
  env.push_back(prefix + value);
}

namespace {

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void closeAll() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

using Clock = std::chrono::steady_clock;

// What the output loop does besides reading: acting on a stop request and
// on the time limit.
struct Control {
  pid_t pid = -1;
  bool group = false;
  int wake = -1;  // readable once a stop is requested
  Clock::time_point limitAt = Clock::time_point::max();
  Clock::time_point killAt = Clock::time_point::max();
  std::chrono::milliseconds grace{0};
  bool stopping = false;
  bool timedOut = false;
  void send(int sig) const { ::kill(group ? -pid : pid, sig); }
};

// Reads the child's output until both pipes close, or until the child
// itself has exited (watched through a pidfd) and nothing more is ready: a
// grandchild left running in the background may hold the pipe open forever.
// Without pipes it only waits for the child to exit.
void drain(Pipe* out, std::string* outBuf, Pipe* err, std::string* errBuf, int pidfd,
           Control& ctl) {
  std::vector<pollfd> fds;
  char buf[65536];
  bool childGone = false;
  auto readAvailable = [&](int fd, std::string* dst) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (true) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        dst->append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return;
    }
  };
  auto openPipes = [&] { return (out && out->r >= 0) || (err && err->r >= 0); };
  while (true) {
    if (childGone) {
      // The child is gone: take what is already in the pipes and stop.
      if (out && out->r >= 0) readAvailable(out->r, outBuf);
      if (err && err->r >= 0) readAvailable(err->r, errBuf);
      return;
    }
    // Without a pidfd the end of the output is the only sign of an end.
    if (pidfd < 0 && !openPipes()) return;
    fds.clear();
    if (out && out->r >= 0) fds.push_back({out->r, POLLIN, 0});
    if (err && err->r >= 0) fds.push_back({err->r, POLLIN, 0});
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    if (ctl.wake >= 0 && !ctl.stopping) fds.push_back({ctl.wake, POLLIN, 0});
    auto next = std::min(ctl.limitAt, ctl.killAt);
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto now = Clock::now();
    if (now >= ctl.limitAt) {
      ctl.timedOut = true;
      ctl.limitAt = Clock::time_point::max();
      ctl.send(SIGKILL);
    }
    if (now >= ctl.killAt) {
      ctl.killAt = Clock::time_point::max();
      ctl.send(SIGKILL);
    }
    for (auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == pidfd) {
        childGone = true;
        continue;
      }
      if (p.fd == ctl.wake) {
        ctl.stopping = true;
        if (ctl.group) {
          // The tool gets the signal we got, and a moment to end by itself.
          int sig = interrupt::Received();
          ctl.send(sig != 0 ? sig : SIGTERM);
          ctl.killAt = now + ctl.grace;
        } else {
          ctl.send(SIGKILL);
        }
        continue;
      }
      ssize_t got = ::read(p.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool isOut = out && p.fd == out->r;
      if (got <= 0) {
        ::close(p.fd);
        if (isOut)
          out->r = -1;
        else
          err->r = -1;
        continue;
      }
      (isOut ? outBuf : errBuf)->append(buf, static_cast<size_t>(got));
    }
  }
}

}  // namespace

Outcome Run(const Options& options) {
  Outcome result;
  if (options.argv.empty()) {
    result.startError = "no program given";
    return result;
  }
  Pipe out, err;
  bool capture = options.output != OutputMode::Inherit;
  if (capture && !out.open()) {
    result.startError = "pipe: " + fs::ErrnoText(errno);
    return result;
  }
  if (options.output == OutputMode::StdoutOnly && !err.open()) {
    out.closeAll();
    result.startError = "pipe: " + fs::ErrnoText(errno);
    return result;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!options.inheritStdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, out.w, 1);
    posix_spawn_file_actions_adddup2(&fa, options.output == OutputMode::Combined ? out.w : err.w,
                                     2);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  // Our own descriptors are close-on-exec, but libraries open some of their
  // own without it (random devices, caches): a tool gets 0, 1 and 2 only.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // JavaScriptCore installs signal handlers and masks of its own in our
  // process; children must start with the defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** envPtr = environ;
  if (options.env) {
    for (auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    envPtr = envp.data();
  }

  // With a custom environment the child's PATH decides where the program is
  // found. Otherwise the parent's PATH is searched here with stat rather than
  // by posix_spawnp, which tries one execve per entry in the child (ten failed
  // ones before git on a typical PATH); a PATH with a relative entry, which
  // the child would resolve against its own working directory, is left to
  // posix_spawnp. Not found, posix_spawnp gives its own error.
  pid_t pid = -1;
  int rc;
  std::string program = options.argv[0];
  if (program.find('/') == std::string::npos) {
    std::string_view path;
    bool search = false;
    if (options.env) {
      for (auto& e : *options.env)
        if (e.starts_with("PATH=")) path = std::string_view(e).substr(5);
      search = !path.empty();
    } else if (const char* p = std::getenv("PATH")) {
      path = p;
      search = !path.empty();
      for (const std::string& dir : strings::Split(path, ':'))
        search = search && dir.starts_with('/');
    }
    if (search) program = FindOnPath(program, path).value_or(program);
  }
  rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envPtr);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out.w >= 0) {
    ::close(out.w);
    out.w = -1;
  }
  if (err.w >= 0) {
    ::close(err.w);
    err.w = -1;
  }
  if (rc != 0) {
    out.closeAll();
    err.closeAll();
    if (rc == ENOENT) {
      result.startError = "exec: \"" + options.argv[0] + "\": executable file not found in $PATH";
    } else {
      result.startError = "fork/exec " + options.argv[0] + ": " + fs::ErrnoText(rc);
    }
    return result;
  }

  if (options.onStarted) options.onStarted(static_cast<int>(pid));
  Control ctl;
  ctl.pid = pid;
  ctl.group = options.ownGroup;
  ctl.grace = options.stopGrace;
  if (options.ownGroup && options.timeLimit.count() > 0)
    ctl.limitAt = Clock::now() + options.timeLimit;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ctl.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mu;
  bool exited = false;
  {
    std::stop_callback onStop(options.stop, [&] {
      std::lock_guard lock(mu);
      if (exited) return;
      if (ctl.wake >= 0) {
        uint64_t one = 1;
        (void)!::write(ctl.wake, &one, sizeof one);
      } else {
        ctl.send(SIGKILL);
      }
    });
    if (capture || pidfd >= 0)
      drain(capture ? &out : nullptr, &result.output,
            options.output == OutputMode::StdoutOnly ? &err : nullptr, &result.errorOutput, pidfd,
            ctl);
    // Until the child has exited (it stays unreaped), a stop still reaches it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(mu);
    exited = true;
  }
  if (pidfd >= 0) ::close(pidfd);
  if (ctl.wake >= 0) ::close(ctl.wake);
  // A tool stopped or out of time may leave children of its own behind; the
  // group is still ours while its leader is unreaped.
  if (ctl.group && (ctl.stopping || ctl.timedOut)) ctl.send(SIGKILL);
  result.timedOut = ctl.timedOut;
  result.stopped = ctl.stopping;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  out.closeAll();
  err.closeAll();
  if (status == -1) {
    result.exitCode = -1;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.exitCode = -1;
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

class SpawnLauncher final : public Launcher {
 public:
  Outcome Launch(const Options& options) override { return Run(options); }
};

}  // namespace

Launcher& SystemLauncher() {
  static SpawnLauncher launcher;
  return launcher;
}

}  // namespace quillmere::process

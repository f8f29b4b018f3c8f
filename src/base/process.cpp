#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/fs.hpp"

extern char** environ;

namespace quillmere::process {

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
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

// Reads the child's output until both pipes close, or until the child
// itself has exited (watched through a pidfd) and nothing more is ready: a
// grandchild left running in the background may hold the pipe open forever.
void drain(Pipe& out, std::string* outBuf, Pipe* err, std::string* errBuf, int pidfd) {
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
  while (true) {
    fds.clear();
    if (out.r >= 0) fds.push_back({out.r, POLLIN, 0});
    if (err && err->r >= 0) fds.push_back({err->r, POLLIN, 0});
    if (fds.empty()) return;
    if (childGone) {
      // The child is gone: take what is already in the pipes and stop.
      if (out.r >= 0) readAvailable(out.r, outBuf);
      if (err && err->r >= 0) readAvailable(err->r, errBuf);
      return;
    }
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == pidfd) {
        childGone = true;
        continue;
      }
      ssize_t got = ::read(p.fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool isOut = p.fd == out.r;
      if (got <= 0) {
        ::close(p.fd);
        if (isOut)
          out.r = -1;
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

  // posix_spawnp searches PATH of the parent; with a custom environment
  // the child's PATH decides where the program is found.
  pid_t pid = -1;
  int rc;
  std::string program = options.argv[0];
  if (options.env && program.find('/') == std::string::npos) {
    std::string path;
    for (auto& e : *options.env)
      if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    if (!path.empty()) {
      size_t start = 0;
      while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + program;
        if (::access(cand.c_str(), X_OK) == 0 && !fs::IsDir(cand)) {
          program = cand;
          break;
        }
        start = end + 1;
      }
    }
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

  std::mutex mu;
  bool exited = false;
  std::stop_callback onStop(options.stop, [&] {
    std::lock_guard lock(mu);
    if (!exited) ::kill(pid, SIGKILL);
  });

  if (capture) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    drain(out, &result.output, options.output == OutputMode::StdoutOnly ? &err : nullptr,
          &result.errorOutput, pidfd);
    if (pidfd >= 0) ::close(pidfd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  {
    std::lock_guard lock(mu);
    exited = true;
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

}  // namespace quillmere::process

#include "base/interrupt.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace quillmere::interrupt {

struct Cleanup::State {
  std::function<void()> fn;
  std::once_flag once;
  void run() {
    std::call_once(once, [&] {
      if (fn) fn();
    });
  }
};

namespace {

std::atomic<int> received{0};

// The foreground child of ForegroundChild, if one is running.
struct Foreground {
  std::mutex mu;
  bool active = false;
  pid_t pid = 0;
  int pending = 0;  // a signal to pass on once the pid is known

  // True when the signal was the child's to handle.
  bool take(const signalfd_siginfo& info) {
    std::lock_guard lock(mu);
    if (!active) return false;
    // The terminal signals the whole foreground process group, the child too.
    if (info.ssi_code == SI_KERNEL) return true;
    int sig = static_cast<int>(info.ssi_signo);
    if (pid > 0) {
      ::kill(pid, sig);
    } else {
      pending = sig;
    }
    return true;
  }
};

Foreground& foreground() {
  static Foreground f;
  return f;
}

struct Registry {
  std::mutex mu;
  std::stop_source source;
  std::list<std::shared_ptr<Cleanup::State>> cleanups;

  std::stop_token token() {
    std::lock_guard lock(mu);
    return source.get_token();
  }
  void request() {
    std::lock_guard lock(mu);
    source.request_stop();
  }
  void reset() {
    std::lock_guard lock(mu);
    source = std::stop_source();
  }
  // Newest first: a cleanup registered later may depend on an earlier one.
  void runAll() {
    std::list<std::shared_ptr<Cleanup::State>> todo;
    {
      std::lock_guard lock(mu);
      todo.assign(cleanups.rbegin(), cleanups.rend());
    }
    for (auto& c : todo) c->run();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The watcher thread, joined when the program exits normally.
class Watcher {
 public:
  Watcher() {
    sigset_t set = watchedSignals();
    sigFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (sigFd_ < 0 || wakeFd_ < 0) return;
    thread_ = std::thread([this] { loop(); });
  }
  ~Watcher() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
      thread_.join();
    }
    if (sigFd_ >= 0) close(sigFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void loop() {
    int timeoutMs = -1;
    for (;;) {
      pollfd fds[2] = {{sigFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int n = poll(fds, 2, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (n == 0) finish();  // grace period over
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(sigFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        if (foreground().take(info)) continue;
        int sig = static_cast<int>(info.ssi_signo);
        int expected = 0;
        if (!received.compare_exchange_strong(expected, sig)) finish();  // a second signal
        registry().request();
        timeoutMs = kGraceSeconds * 1000;
      }
    }
  }

  [[noreturn]] static void finish() {
    registry().runAll();
    _exit(128 + received.load());
  }

  int sigFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void BlockInThisThread() {
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    BlockInThisThread();
    static Watcher watcher;
  });
}

int Received() { return received.load(); }

std::stop_token Token() { return registry().token(); }

int ExitStatus(int status) {
  int sig = received.load();
  return sig != 0 ? 128 + sig : status;
}

Cleanup::Cleanup(std::function<void()> fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.cleanups.push_back(state_);
}

Cleanup::~Cleanup() { Dismiss(); }

void Cleanup::Run() {
  if (!state_) return;
  state_->run();
  Dismiss();
}

void Cleanup::Dismiss() {
  if (!state_) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.cleanups.remove(state_);
  state_.reset();
}

namespace {
struct sigaction savedQuit {};
}  // namespace

ForegroundChild::ForegroundChild() {
  auto& f = foreground();
  std::lock_guard lock(f.mu);
  f.active = true;
  f.pid = 0;
  f.pending = 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGQUIT, &ignore, &savedQuit);
}

ForegroundChild::~ForegroundChild() {
  auto& f = foreground();
  std::lock_guard lock(f.mu);
  f.active = false;
  f.pid = 0;
  f.pending = 0;
  sigaction(SIGQUIT, &savedQuit, nullptr);
}

void ForegroundChild::Started(int pid) {
  auto& f = foreground();
  std::lock_guard lock(f.mu);
  f.pid = pid;
  if (f.pending != 0) {
    ::kill(pid, f.pending);
    f.pending = 0;
  }
}

namespace testing {

void Reset() {
  received.store(0);
  registry().reset();
}

}  // namespace testing

}  // namespace quillmere::interrupt

#pragma once
// A client of a running watchman server: its unix socket and JSON protocol
// (one line per request, one line per answer), so a question costs a round
// trip and no process. Nothing here starts a server or adds a watch unless
// the caller asks for it (`mayWatch`).
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::monitor {

class Watchman {
 public:
  // Connects to the server listening on `socketPath`; fails at once when
  // none does. Every answer must come within `timeoutMs`.
  [[nodiscard]] static Result<Watchman> Connect(const std::string& socketPath, int timeoutMs);
  Watchman(Watchman&& o) noexcept
      : fd_(o.fd_), timeoutMs_(o.timeoutMs_), pending_(std::move(o.pending_)) {
    o.fd_ = -1;
  }
  Watchman& operator=(Watchman&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(timeoutMs_, o.timeoutMs_);
    std::swap(pending_, o.pending_);
    return *this;
  }
  Watchman(const Watchman&) = delete;
  ~Watchman();

  // Sends one command and returns its answer; an answer holding "error"
  // is an error.
  [[nodiscard]] Result<nlohmann::json> Request(const nlohmann::json& command);

 private:
  Watchman(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
  int fd_ = -1;
  int timeoutMs_ = 0;
  std::string pending_;  // bytes read past the last answer's line
};

// The socket named by WATCHMAN_SOCK; empty when unset.
std::string SocketFromEnvironment();
// Where a server started with watchman's defaults listens:
// "${TMPDIR:-/tmp}/<user>-state/sock" (found without starting a process).
std::string DefaultSocket();
// The socket the watchman program would use, from `watchman --no-spawn
// get-sockname` (which starts no server).
[[nodiscard]] Result<std::string> AskSocketName(std::stop_token stop);
// Starts watching `root` with the watchman program, which also starts the
// server when none runs. Only for a user who asked for it.
[[nodiscard]] Status StartWatching(std::stop_token stop, const std::string& root);

// A watch that covers a directory: the watched root and the directory's
// path below it ("" for the root itself).
struct Watch {
  std::string root;
  std::string relative;
};
// The existing watch covering `dir` (watch-list); with `mayWatch`, one
// made with watch-project when there is none.
[[nodiscard]] Result<Watch> FindWatch(Watchman& w, const std::string& dir, bool mayWatch);

// The watch's clock now, once the server has caught up with the files.
[[nodiscard]] Result<std::string> Clock(Watchman& w, const Watch& watch);

// What changed below the watched directory since `clock`.
struct Change {
  std::string name;  // relative to the watched directory
  bool exists = false;
};
struct Changes {
  std::string clock;  // as of the answer
  bool freshInstance = false;
  std::vector<Change> files;
};
[[nodiscard]] Result<Changes> Since(Watchman& w, const Watch& watch, const std::string& clock);

}  // namespace quillmere::monitor

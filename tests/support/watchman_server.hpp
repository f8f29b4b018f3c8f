#pragma once
// A private watchman server for one test: its own socket, state, log and
// pid files in a temporary directory, shut down when the object goes.
#include <string>

#include "support/support.hpp"

namespace quillmere::testing {

class WatchmanServer {
 public:
  // Starts the server and waits until it answers; `ok()` says whether it
  // did (false as well when watchman is not installed).
  WatchmanServer();
  ~WatchmanServer();
  WatchmanServer(const WatchmanServer&) = delete;
  WatchmanServer& operator=(const WatchmanServer&) = delete;

  static bool Installed();
  bool ok() const { return ok_; }
  const std::string& socket() const { return socket_; }
  // Runs the watchman program against this server, e.g. {"watch-project", dir}.
  CmdResult Run(const std::vector<std::string>& args) const;
  // The roots it watches.
  std::vector<std::string> Roots() const;
  void Shutdown();

 private:
  TempDir dir_;
  std::string socket_;
  bool ok_ = false;
};

}  // namespace quillmere::testing

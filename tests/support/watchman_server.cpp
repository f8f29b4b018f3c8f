#include "support/watchman_server.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace quillmere::testing {

bool WatchmanServer::Installed() {
  return RunCmd({"sh", "-c", "command -v watchman"}).exitCode == 0;
}

WatchmanServer::WatchmanServer() : socket_(dir_.Sub("sock")) {
  if (!Installed()) return;
  // In the foreground, so that the server is exactly this process and
  // started by no one but the test; the shell leaves it running.
  std::string cmd = "watchman --foreground --no-save-state --sockname='" + socket_ +
                    "' --statefile='" + dir_.Sub("state") + "' --logfile='" + dir_.Sub("log") +
                    "' --pidfile='" + dir_.Sub("pid") + "' </dev/null >/dev/null 2>&1 &";
  if (std::system(cmd.c_str()) != 0) return;
  for (int i = 0; i < 200 && !ok_; ++i) {
    ok_ = Run({"version"}).exitCode == 0;
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

WatchmanServer::~WatchmanServer() { Shutdown(); }

void WatchmanServer::Shutdown() {
  if (!ok_) return;
  (void)Run({"shutdown-server"});
  ok_ = false;
  // Wait for the process to end (or to be left for its parent to reap), so
  // that no server outlives the test.
  std::string pid = ReadFile(dir_.Sub("pid"));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty()) return;
  for (int i = 0; i < 300; ++i) {
    std::string stat = ReadFile("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

CmdResult WatchmanServer::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"watchman", "--no-spawn", "--no-local", "--no-pretty",
                                "--sockname=" + socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCmd(argv);
}

std::vector<std::string> WatchmanServer::Roots() const {
  auto r = Run({"watch-list"});
  std::vector<std::string> out;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_object() && j.contains("roots"))
    for (const auto& root : j["roots"]) out.push_back(root.get<std::string>());
  return out;
}

}  // namespace quillmere::testing

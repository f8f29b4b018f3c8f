/*
 * Turns questions about watched files into JSON commands for a watchman server and checks what
 * comes back. A caller takes a socket path from the environment, the default place or the watchman
 * program, connects, and looks up the watch that covers its directory. With that watch it takes a
 * clock, and later hands a clock back to learn what changed since. Socket answers and program
 * output both pass through parseAnswer, so an "error" member becomes a failed Result before other
 * fields are looked at.
 */
#include "monitor/watchman.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "env/settings.hpp"

namespace quillmere::monitor {

namespace {

// How long the server may take to catch up with the file system before it
// answers; past it the query fails and the run walks the tree.
constexpr int kSyncTimeoutMs = 2000;

Result<nlohmann::json> parseAnswer(std::string_view line) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next test catches it along with arrays and bare values.
  auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail("watchman: unreadable answer");
  if (auto e = j.find("error"); e != j.end())
    return Fail("watchman: " + (e->is_string() ? e->get<std::string>() : e->dump()));
  return j;
}

// A missing key and a value of another type both give "", so callers test for empty where the
// field is required.
std::string str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<Watchman> Watchman::Connect(const std::string& socketPath, int timeoutMs) {
  sockaddr_un addr{};
  // The path must be shorter than sun_path, not equal to it: the zeroed byte left after the copy
  // ends the string.
  if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path))
    return Fail("watchman: no usable socket path");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("watchman: socket: " + fs::ErrnoText(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // close may overwrite errno, so it is saved for the message first.
    int err = errno;
    ::close(fd);
    return Fail("watchman: connect " + socketPath + ": " + fs::ErrnoText(err));
  }
  return Watchman(fd, timeoutMs);
}

// A moved-from client holds -1 and closes nothing, so the descriptor is closed once, by its last
// owner.
Watchman::~Watchman() {
  if (fd_ >= 0) ::close(fd_);
}

Result<nlohmann::json> Watchman::Request(const nlohmann::json& command) {
  std::string line = command.dump() + "\n";
  // send may take only part of the line; done counts what went out, and the loop goes on from
  // there.
  for (size_t done = 0; done < line.size();) {
    // MSG_NOSIGNAL makes a server that went away an error here; without it SIGPIPE would end the
    // process.
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("watchman: send: " + fs::ErrnoText(errno));
    done += static_cast<size_t>(n);
  }
  // Answers are single lines; unilateral messages (subscriptions, logs)
  // never come to a connection that asked for none.
  char buf[64 * 1024];
  while (true) {
    // Look in pending_ before waiting: the whole answer may already be there, and poll would then
    // wait for bytes that don't come. If one read brings "{..}\n{..", the first object is returned
    // and the rest stays for the next call.
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return parseAnswer(answer);
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs_);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Fail("watchman: no answer in time");
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the server closed its end, so a partial line left in pending_ can't be
    // completed.
    if (n <= 0) return Fail("watchman: connection closed");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string SocketFromEnvironment() { return env::Get("WATCHMAN_SOCK"); }

std::string DefaultSocket() {
  std::string tmp = env::Get("TMPDIR");
  if (tmp.empty()) tmp = env::Get("TMP");
  if (tmp.empty()) tmp = "/tmp";
  // The effective user decides the name, and USER is asked only when the password database has no
  // entry. With no name at all the result is empty, which Connect refuses.
  const passwd* pw = ::getpwuid(::geteuid());
  std::string user = pw && pw->pw_name ? pw->pw_name : env::Get("USER");
  if (user.empty()) return {};
  return fs::Join(tmp, user + "-state/sock");
}

Result<std::string> AskSocketName(std::stop_token stop) {
  process::Options o;
  o.argv = {"watchman", "--no-spawn", "--no-pretty", "get-sockname"};
  o.output = process::OutputMode::StdoutOnly;
  o.stop = stop;
  o.timeLimit = std::chrono::milliseconds(5000);
  // The answer is a short local lookup, so the program gets 5 seconds, against 10 for
  // StartWatching, and can be stopped earlier through `stop`.
  o.ownGroup = true;
  auto out = process::Run(o);
  if (!out.started()) return Fail("watchman: " + out.startError);
  if (out.exitCode != 0) return Fail("watchman get-sockname failed");
  auto j = TRY(parseAnswer(out.output));
  std::string name = str(j, "sockname");
  if (name.empty()) return Fail("watchman get-sockname: no socket name");
  return name;
}

Status StartWatching(std::stop_token stop, const std::string& root) {
  process::Options o;
  o.argv = {"watchman", "--no-pretty", "watch-project", root};
  // The program itself does not read WATCHMAN_SOCK.
  if (auto sock = SocketFromEnvironment(); !sock.empty())
    o.argv.insert(o.argv.begin() + 1, "--sockname=" + sock);
  o.output = process::OutputMode::StdoutOnly;
  o.stop = stop;
  o.timeLimit = std::chrono::milliseconds(10000);
  auto out = process::Run(o);
  if (!out.started()) return Fail("watchman: " + out.startError);
  if (out.exitCode != 0) return Fail("watchman watch-project failed");
  // The answer is read only for its "error" member; the watch itself is obtained through
  // FindWatch.
  TRY(parseAnswer(out.output));
  return Ok();
}

Result<Watch> FindWatch(Watchman& w, const std::string& dir, bool mayWatch) {
  auto list = TRY(w.Request(nlohmann::json::array({"watch-list"})));
  // The deepest watched directory at or above `dir`.
  Watch best;
  bool found = false;
  if (auto roots = list.find("roots"); roots != list.end() && roots->is_array()) {
    for (const auto& r : *roots) {
      if (!r.is_string()) continue;
      std::string root = r.get<std::string>();
      // The closing slash keeps "/a/b" from covering "/a/bc". The root "/" already ends in one,
      // and "//" would match nothing.
      std::string slash = root == "/" ? root : root + "/";
      bool covers = dir == root || dir.compare(0, slash.size(), slash) == 0;
      // For "/a/b/c" with "/a" and "/a/b" watched, the longer root wins in whatever order they are
      // listed, giving root "/a/b" and relative "c".
      if (!covers || (found && root.size() <= best.root.size())) continue;
      best = {root, dir == root ? std::string() : dir.substr(slash.size())};
      found = true;
    }
  }
  if (found) return best;
  if (!mayWatch) return Fail("watchman: " + dir + " is not watched");
  auto made = TRY(w.Request(nlohmann::json::array({"watch-project", dir})));
  // The root may lie above `dir`, with relative_path leading down to it. An answer without
  // relative_path leaves "", which stands for the root itself.
  Watch out{str(made, "watch"), str(made, "relative_path")};
  if (out.root.empty()) return Fail("watchman: watch-project named no root");
  return out;
}

Result<std::string> Clock(Watchman& w, const Watch& watch) {
  auto j = TRY(w.Request(nlohmann::json::array(
      {"clock", watch.root, nlohmann::json{{"sync_timeout", kSyncTimeoutMs}}})));
  std::string clock = str(j, "clock");
  if (clock.empty()) return Fail("watchman: no clock");
  return clock;
}

Result<Changes> Since(Watchman& w, const Watch& watch, const std::string& clock) {
  // Nested braces become a JSON object only when each element is a pair starting with a string;
  // the leading "not" and "anyof" keep the expression an array. On a fresh instance the server
  // sends no files, so an empty list means "nothing changed" only when freshInstance is false.
  nlohmann::json query{
      {"since", clock},
      {"fields", {"name", "exists"}},
      {"empty_on_fresh_instance", true},
      {"sync_timeout", kSyncTimeoutMs},
      // git's own directory is judged by the stamps of the files in it that
      // matter; its churn (objects, the server's cookies) is left out.
      {"expression", {"not", {"anyof", {"dirname", ".git"}, {"name", ".git"}}}},
  };
  // With relative_root the server limits the query to that directory and names files relative to
  // it, not to the watched root.
  if (!watch.relative.empty()) query["relative_root"] = watch.relative;
  auto j = TRY(w.Request(nlohmann::json::array({"query", watch.root, query})));
  Changes out;
  out.clock = str(j, "clock");
  if (out.clock.empty()) return Fail("watchman: no clock in the answer");
  auto fresh = j.find("is_fresh_instance");
  out.freshInstance = fresh != j.end() && fresh->is_boolean() && fresh->get<bool>();
  auto files = j.find("files");
  if (files == j.end() || !files->is_array()) return Fail("watchman: no files in the answer");
  out.files.reserve(files->size());
  for (const auto& f : *files) {
    // One bad entry fails the whole answer: skipping it would lose a change without the caller
    // knowing.
    if (!f.is_object()) return Fail("watchman: unreadable file entry");
    Change c;
    c.name = str(f, "name");
    auto exists = f.find("exists");
    c.exists = exists != f.end() && exists->is_boolean() && exists->get<bool>();
    if (c.name.empty()) return Fail("watchman: file entry without a name");
    out.files.push_back(std::move(c));
  }
  return out;
}

}  // namespace quillmere::monitor

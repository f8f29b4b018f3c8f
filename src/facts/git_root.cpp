#include "facts/git_root.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "facts/top_level.hpp"

namespace quillmere::facts {

namespace {

struct GitOutcome {
  bool ok = false;
  std::string output;  // trimmed standard output
  std::string error;
};

// A non-empty current goes in as git's -C argument. On failure, error holds the start error, or
// the signal or exit status followed by the first line of git's error output.
GitOutcome runGit(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& current, std::stop_token stop) {
  process::Options o;
  o.argv = {"git"};
  if (!current.empty()) {
    o.argv.push_back("-C");
    o.argv.push_back(current);
  }
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = cwd;
  o.env = process::Environ();
  o.output = process::OutputMode::StdoutOnly;
  o.stop = std::move(stop);
  process::Outcome r = process::Run(o);
  GitOutcome g;
  if (!r.started()) {
    g.error = r.startError;
    return g;
  }
  if (r.exitCode != 0) {
    g.error = r.signal != 0 ? "signal: " + std::to_string(r.signal)
                            : "exit status " + std::to_string(r.exitCode);
    std::string detail(strings::TrimSpace(r.errorOutput));
    if (auto nl = detail.find('\n'); nl != std::string::npos) detail.resize(nl);
    if (!detail.empty()) g.error += ": " + detail;
    return g;
  }
  g.ok = true;
  g.output = std::string(strings::TrimSpace(r.output));
  return g;
}

// Roots already found, by starting directory. One command asks for the root
// several times (its own, then every configuration layer's facts) and the
// answer cannot change while it runs, so git is asked once per directory.
std::mutex gRootsMu;
// Callers hold gRootsMu for as long as they use the returned map.
std::map<std::string, std::string>& knownRoots() {
  static std::map<std::string, std::string> roots;
  return roots;
}

bool hasEntry(const std::string& dir, const char* name) {
  struct stat st {};
  return ::lstat(fs::Join(dir, name).c_str(), &st) == 0;
}

// Whether git could name a superproject of the work tree at `top`. It asks
// `git ls-files` in the directory above the top level, which finds a
// repository only where that directory or one above it holds a ".git" or is
// a git directory itself (has a HEAD). Where none does, git's answer is
// empty, and it need not be asked: its `ls-files` would read an enclosing
// repository's whole index.
bool superprojectPossible(const std::string& top) {
  char real[PATH_MAX];
  if (::realpath(top.c_str(), real) == nullptr) return true;
  for (std::string dir = real; dir != "/";) {
    dir = fs::Dir(dir);
    if (dir.empty() || hasEntry(dir, ".git") || hasEntry(dir, "HEAD")) return true;
  }
  return false;
}

Result<std::string> findGitRoot(std::stop_token stop, const std::string& cwd) {
  std::string current;
  // Both questions at once where the guessed root may have a superproject;
  // otherwise the top level alone, and the superproject only if the real
  // top level turns out to allow one.
  const std::string start = cwd.empty() ? fs::Getwd() : fs::Abs(cwd);
  // A plain repository with nothing above it needs no git at all.
  const auto plain = PlainTopLevel(start);
  if (plain && !superprojectPossible(*plain)) return *plain;
  const std::string guess = GuessGitRoot(start);
  bool together = plain || (!guess.empty() && superprojectPossible(guess));
  while (true) {
    // One scope for both commands of this pass: the caller's stop, or A failing.
    std::stop_source pass;
    std::stop_callback forward(stop, [&pass] { pass.request_stop(); });
    GitOutcome super;
    if (together) {
      std::jthread b([&] {
        super = runGit({"rev-parse", "--show-superproject-working-tree"}, cwd, current,
                       pass.get_token());
      });
      GitOutcome top = runGit({"rev-parse", "--show-toplevel"}, cwd, current, pass.get_token());
      if (!top.ok) {
        pass.request_stop();
        b.join();
        return Fail(top.error);
      }
      b.join();
      if (!super.ok || super.output.empty()) return top.output;
    } else {
      GitOutcome top = runGit({"rev-parse", "--show-toplevel"}, cwd, current, pass.get_token());
      if (!top.ok) return Fail(top.error);
      if (!superprojectPossible(top.output)) return top.output;
      super =
          runGit({"rev-parse", "--show-superproject-working-tree"}, cwd, current, pass.get_token());
      if (!super.ok || super.output.empty()) return top.output;
    }
    current = super.output;
    together = true;
  }
}

}  // namespace

Result<std::string> GetGitRoot(std::stop_token stop, const std::string& cwd) {
  std::string key = cwd.empty() ? fs::Getwd() : fs::Abs(cwd);
  if (!key.empty()) {
    std::lock_guard lk(gRootsMu);
    if (auto it = knownRoots().find(key); it != knownRoots().end()) return it->second;
  }
  // Runs without the lock, so a slow git does not block other lookups; two threads may then both
  // ask for the same directory. Failures are not stored, so a later call tries again.
  auto root = findGitRoot(std::move(stop), cwd);
  if (root && !key.empty()) {
    std::lock_guard lk(gRootsMu);
    knownRoots()[key] = *root;
  }
  return root;
}

Result<std::string> GetGitRoot(std::stop_token stop) { return GetGitRoot(std::move(stop), ""); }

// Returns the nearest ancestor, or cwd itself, with a .git of any kind, file or directory. Inside
// a submodule that can be the submodule, where GetGitRoot would go on to the superproject. A
// relative path, or reaching "/" without a match, gives an empty string.
std::string GuessGitRoot(const std::string& cwd) {
  if (!fs::IsAbs(cwd)) return {};
  for (std::string dir = fs::Clean(cwd);; dir = fs::Dir(dir)) {
    struct stat st {};
    if (::lstat(fs::Join(dir, ".git").c_str(), &st) == 0) return dir;
    if (dir == "/") return {};
  }
}

}  // namespace quillmere::facts

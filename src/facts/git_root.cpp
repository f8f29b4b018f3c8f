/*
 * Finds the top directory of the outermost git repository around a directory. GetGitRoot looks in
 * a mutex-guarded map first and otherwise has findGitRoot run git through runGit, climbing from
 * submodule to superproject until none is left. GuessGitRoot is a separate route that looks for a
 * .git entry and neither starts git nor touches the map.
 */
#include "facts/git_root.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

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

// For a submodule at /a/sub the first pass finds the superproject /a, the second runs in /a, finds
// none and returns /a as its top level.
Result<std::string> findGitRoot(std::stop_token stop, const std::string& cwd) {
  std::string current;
  while (true) {
    // One scope for both commands of this pass: the caller's stop, or A failing.
    std::stop_source pass;
    std::stop_callback forward(stop, [&pass] { pass.request_stop(); });
    GitOutcome super;
    {
      // The thread writes super and reads current by reference, so it must be joined before either
      // is touched below.
      std::jthread b([&] {
        super = runGit({"rev-parse", "--show-superproject-working-tree"}, cwd, current,
                       pass.get_token());
      });
      GitOutcome top = runGit({"rev-parse", "--show-toplevel"}, cwd, current, pass.get_token());
      if (!top.ok) {
        // Without this stop, the join would wait for the other git command to finish although its
        // answer is no longer needed.
        pass.request_stop();
        b.join();
        return Fail(top.error);
      }
      b.join();
      // A failed superproject query counts as having none; only a failed top-level query fails the
      // lookup.
      if (!super.ok || super.output.empty()) return top.output;
    }
    current = super.output;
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

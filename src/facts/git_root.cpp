#include "facts/git_root.hpp"

#include <optional>
#include <stop_token>
#include <thread>

#include "base/process.hpp"
#include "base/strings.hpp"

namespace quillmere::facts {

namespace {

struct GitOutcome {
  bool ok = false;
  std::string output;  // trimmed standard output
  std::string error;
};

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

}  // namespace

Result<std::string> GetGitRoot(std::stop_token stop, const std::string& cwd) {
  std::string current;
  while (true) {
    // One scope for both commands of this pass: the caller's stop, or A failing.
    std::stop_source pass;
    std::stop_callback forward(stop, [&pass] { pass.request_stop(); });
    GitOutcome super;
    {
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
    }
    current = super.output;
  }
}

Result<std::string> GetGitRoot(std::stop_token stop) { return GetGitRoot(std::move(stop), ""); }

}  // namespace quillmere::facts

#include "staging/git.hpp"

#include <unordered_set>

#include "base/process.hpp"
#include "base/strings.hpp"

namespace quillmere::staging {

namespace {

// Well below the smallest argument limit in use, so a chunk always starts.
constexpr size_t kMaxPathBytes = 64 * 1024;

// Options that make diff output depend on nothing the user configured.
const std::vector<std::string>& diffDefaults() {
  static const std::vector<std::string> kArgs = {"--no-renames", "--no-ext-diff", "--no-textconv",
                                                 "--ignore-submodules=all"};
  return kArgs;
}

}  // namespace

Result<std::string> Git(const std::string& root, const std::vector<std::string>& args) {
  process::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root;
  o.output = process::OutputMode::StdoutOnly;
  auto r = process::Run(o);
  if (r.exitCode == 0) return std::move(r.output);
  std::string what = "git";
  for (const auto& a : args) {
    if (a == "--") break;
    what += " " + a;
  }
  std::string why = !r.startError.empty() ? r.startError
                    : r.signal != 0       ? "killed by signal " + std::to_string(r.signal)
                                          : "exit status " + std::to_string(r.exitCode);
  auto said = strings::TrimSpace(r.errorOutput);
  if (!said.empty()) why += ": " + std::string(said);
  return Fail(what + ": " + why);
}

Result<std::string> GitOverPaths(const std::string& root, const std::vector<std::string>& args,
                                 const std::vector<std::string>& paths) {
  std::string out;
  size_t i = 0;
  while (i < paths.size()) {
    std::vector<std::string> argv = {"--literal-pathspecs"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--");
    size_t bytes = 0;
    do {
      bytes += paths[i].size() + 1;
      argv.push_back(paths[i++]);
    } while (i < paths.size() && bytes + paths[i].size() < kMaxPathBytes);
    out += TRY(Git(root, argv));
  }
  return out;
}

std::vector<std::string> SplitNul(const std::string& out) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) names.emplace_back(out, start, end - start);
    start = end + 1;
  }
  return names;
}

Result<std::vector<std::string>> ListStaged(const std::string& root) {
  auto out = Git(root, {"diff", "--cached", "--name-only", "-z", "--diff-filter=ACMR"});
  if (!out) return FailWrap(out.error(), "failed to get staged files");
  return SplitNul(*out);
}

Result<ChangedSince> ListChangedSince(const std::string& root, const std::string& ref) {
  // A ref is never an option, whatever it starts with.
  if (ref.empty() || ref.front() == '-')
    return Fail("invalid --since ref: \"" + ref + "\"", ErrorKind::Usage);
  ChangedSince out;
  auto base = Git(root, {"merge-base", ref, "HEAD"});
  if (!base) return FailWrap(base.error(), "failed to find the merge base of " + ref + " and HEAD");
  out.mergeBase = std::string(strings::TrimSpace(*base));
  // Against the working tree: committed, staged and unstaged changes in one
  // list. Rename detection is asked for whatever the user configured.
  auto names = Git(root, {"diff", "--name-only", "-z", "--diff-filter=ACMR", "-M", "--no-ext-diff",
                          "--no-textconv", "--ignore-submodules=all", out.mergeBase, "--"});
  if (!names) return FailWrap(names.error(), "failed to list the files changed since " + ref);
  out.files = SplitNul(*names);
  return out;
}

Result<std::vector<std::string>> ChangedInWorktree(const std::string& root,
                                                   const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<std::string>{};
  // The porcelain diff compares content where only the stat data differs,
  // so a file that was merely touched does not count.
  std::vector<std::string> args = {"diff", "--name-only", "-z"};
  args.insert(args.end(), diffDefaults().begin(), diffDefaults().end());
  auto out = TRY(GitOverPaths(root, args, paths));
  auto names = SplitNul(out);
  std::unordered_set<std::string> changed(names.begin(), names.end());
  std::vector<std::string> inOrder;
  for (const auto& p : paths)
    if (changed.count(p)) inOrder.push_back(p);
  return inOrder;
}

}  // namespace quillmere::staging

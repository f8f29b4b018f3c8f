#pragma once
// The few git commands a commit-time run needs, over exact file names: the
// staged list, and commands over a list of paths that may be longer than
// one command line can hold.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quillmere::staging {

// The added, copied, modified and renamed staged files, relative to the
// repository root, byte for byte as git stores them (NUL-separated output:
// no quoting, no trimming), in git's order.
[[nodiscard]] Result<std::vector<std::string>> ListStaged(const std::string& root);

// The files changed since `ref`: every file that differs between the merge
// base of `ref` and HEAD and the working tree, so commits since the base,
// staged and unstaged changes alike. Renamed files appear under their new
// name; deleted files and untracked files are not listed. Relative to the
// root, byte for byte, in git's order.
struct ChangedSince {
  std::string mergeBase;  // the full commit name
  std::vector<std::string> files;
};
[[nodiscard]] Result<ChangedSince> ListChangedSince(const std::string& root,
                                                    const std::string& ref);

// Runs git in root with `args`; its standard output, or an error naming the
// command and what git said.
[[nodiscard]] Result<std::string> Git(const std::string& root,
                                      const std::vector<std::string>& args);

// Runs `git args -- paths` in root, splitting the paths over several
// commands when they would make one command line too long; the outputs are
// joined in order. Pathspec magic is off: every path means itself.
[[nodiscard]] Result<std::string> GitOverPaths(const std::string& root,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& paths);

// The names of a NUL-terminated list (git's -z output).
std::vector<std::string> SplitNul(const std::string& out);

// Which of `paths` differ between the working tree and the index (a
// deleted file counts), in the order of `paths`.
[[nodiscard]] Result<std::vector<std::string>> ChangedInWorktree(
    const std::string& root, const std::vector<std::string>& paths);

}  // namespace quillmere::staging

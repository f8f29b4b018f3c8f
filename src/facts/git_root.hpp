#pragma once
// The repository root, climbing out of submodules to the outermost
// repository. Shared by the facts and by the file walker.
#include <stop_token>
#include <string>

#include "base/result.hpp"

namespace quillmere::facts {

// Runs `git rev-parse --show-toplevel` and `git rev-parse
// --show-superproject-working-tree` from `cwd` (the process's directory when
// empty); while a superproject exists, repeats from there. The second is
// left out where no directory above the top level holds a ".git" or a HEAD:
// git's answer is empty then. Fails with the first command's error (outside
// a repository, git missing). Where the top level is plain to see
// (PlainTopLevel) and nothing above it could be a superproject, git is not
// started: its answer would be the same.
[[nodiscard]] Result<std::string> GetGitRoot(std::stop_token stop, const std::string& cwd);

// A cheap guess at what GetGitRoot will say: the nearest directory at or
// above `cwd` that holds a ".git"; empty when there is none. Work that needs
// only the root can start from it while git is asked, and must be redone
// when git names another root (submodules, GIT_DIR and the like).
std::string GuessGitRoot(const std::string& cwd);

// Starts from the process's current directory.
[[nodiscard]] Result<std::string> GetGitRoot(std::stop_token stop);

}  // namespace quillmere::facts

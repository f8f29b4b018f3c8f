#pragma once
// Where a repository keeps what decides which of its files git shows: the
// index and the exclude files besides .gitignore. Found the way
// `git rev-parse --git-path` finds them, without starting git, except for
// the user's global exclude file, which git's configuration names: read
// from its files where their meaning is plain, else asked of git.
#include <stop_token>
#include <string>

namespace quillmere::traverser {

struct GitDirFiles {
  std::string index;        // per worktree; GIT_INDEX_FILE when set
  std::string infoExclude;  // in the common directory, shared by worktrees
  std::string gitDir;
  std::string commonDir;  // holds the configuration worktrees share
};

// The files of the repository whose working tree is `root`: its git
// directory is GIT_DIR when set, else `root/.git`, or the directory a
// `.git` file names (a linked worktree or a submodule's checkout). Linked
// worktrees share `info/exclude` with the main one (GIT_COMMON_DIR, or the
// git directory's `commondir` file).
GitDirFiles FindGitDirFiles(const std::string& root);

// The path of core.excludesFile as `git config --path` gives it in `root`,
// or git's default when it is unset: $XDG_CONFIG_HOME/git/ignore, else
// ~/.config/git/ignore. Empty when neither can be known, or the setting is
// empty. Starts git only when the configuration files leave it unclear.
// `g`: FindGitDirFiles(root), which the caller has at hand.
std::string GlobalExcludesFile(std::stop_token stop, const std::string& root, const GitDirFiles& g);

// The same, always asking `git config`.
std::string GlobalExcludesFileFromGit(std::stop_token stop, const std::string& root);

}  // namespace quillmere::traverser

#pragma once
// The few git commands a commit-time run needs, over exact file names: the
// staged list, and commands over a list of paths that may be longer than
// one command line can hold.
#include <optional>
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

// A staged file and what the index holds for it.
struct StagedFile {
  std::string path;  // relative to the root, as ListStaged gives it
  std::string mode;  // octal, as git writes it ("100644")
  std::string id;    // the object id, full length hex
};

// ListStaged with the index side of each file: read from the index file
// when it allows (ListStagedFromIndex), else from one git command.
[[nodiscard]] Result<std::vector<StagedFile>> ListStagedFiles(const std::string& root);
[[nodiscard]] Result<std::vector<StagedFile>> ListStagedByGit(const std::string& root);
// The same list as ListStagedByGit, from the index file and git commands
// that do not read it (one, in most cases); nullopt when only git can tell.
std::optional<std::vector<StagedFile>> ListStagedFromIndex(const std::string& root);

// The paths of `files`, in order.
std::vector<std::string> Paths(const std::vector<StagedFile>& files);

// Whether the working-tree file is, byte for byte and with its executable
// bit, what the index holds: then git has nothing to say about it, and a
// git process (which reads the whole index) is saved. False whenever in
// doubt (a link, a big file, a file that cannot be read): git decides then.
bool MatchesIndex(const std::string& root, const StagedFile& file);

// Runs git in root with `args`; its standard output, or an error naming the
// command and what git said. A non-empty `indexFile` is the index git uses.
[[nodiscard]] Result<std::string> Git(const std::string& root, const std::vector<std::string>& args,
                                      const std::string& indexFile = {});

// Runs `git args -- paths` in root, splitting the paths over several
// commands when they would make one command line too long; the outputs are
// joined in order. Pathspec magic is off: every path means itself.
[[nodiscard]] Result<std::string> GitOverPaths(const std::string& root,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& paths,
                                               const std::string& indexFile = {});

// What `git diff --raw -p -z` printed: the files that differ, in git's
// order, and the patch of their changes.
struct NamedPatch {
  std::vector<std::string> names;
  std::string patch;
};
// Runs `git args --raw -p -z -- paths` in root (args being a diff command
// that prints a patch) and splits its output. Nullopt when the paths would
// need more than one command line: the caller then asks in two steps.
[[nodiscard]] Result<std::optional<NamedPatch>> DiffWithNames(const std::string& root,
                                                              const std::vector<std::string>& args,
                                                              const std::vector<std::string>& paths,
                                                              const std::string& indexFile = {});

// The names of a NUL-terminated list (git's -z output).
std::vector<std::string> SplitNul(const std::string& out);

// Which of `paths` differ between the working tree and the index (a
// deleted file counts), in the order of `paths`.
[[nodiscard]] Result<std::vector<std::string>> ChangedInWorktree(
    const std::string& root, const std::vector<std::string>& paths,
    const std::string& indexFile = {});

}  // namespace quillmere::staging

#pragma once
// Lists every file below a directory of the repository, leaving out what
// the repository's .gitignore files exclude and every directory named .git.
// Directories are read by a bounded pool of worker threads; symbolic links
// are listed, never followed. The order of the returned paths is not
// defined: the files of one directory stay together and in name order.
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "traverser/gitignore.hpp"

namespace quillmere::traverser {

// The files found, and the first error met (say, a directory that could not
// be read). On error, `files` still holds everything found elsewhere.
struct WalkResult {
  std::vector<std::string> files;
  Status status;
  bool ok() const { return status.has_value(); }
};

class Walker {
 public:
  // `git` holds the compiled rules in force for `path` (the rules of the
  // directories above it); `workers` bounds the reading threads (0: a
  // default fitted to the machine).
  Walker(std::string rootPath, std::string path, std::shared_ptr<const GitIgnore> git,
         size_t workers = 0);

  // Every file below `path` that is not ignored, as `path` joined with the
  // entry names. No thread outlives the call.
  WalkResult Walk() const;

 private:
  friend WalkResult FindFilesAlong(std::stop_token, const std::string&,
                                   const std::vector<std::string>&);
  // Walk, entering below `path` only the directories of `only` (relative to
  // the root) when it is given.
  WalkResult walk(const std::unordered_set<std::string>* only) const;

  std::string rootPath_;
  std::string path_;
  std::shared_ptr<const GitIgnore> git_;
  size_t workers_;
};

// Every file below `scanPath` that is not ignored, honouring the ignore files
// of the root and of every directory down to `scanPath`. `ctx` only bounds
// the reading of those ignore files; a cancelled context leaves them out.
WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath);

// FindFilesFromPath with scanPath = rootPath.
WalkResult FindFiles(std::stop_token ctx, const std::string& rootPath);

// What the walk from the root lists in the directories on the way down to
// each of `paths` (absolute, each taken to be a file), and nothing else:
// only those directories are read, and only as far as the walk would enter
// them (an ignored or missing directory ends the way down). Paths outside
// the root add nothing. The cost grows with the paths given and their
// depth, not with the repository.
WalkResult FindFilesAlong(std::stop_token ctx, const std::string& rootPath,
                          const std::vector<std::string>& paths);

// The number of reading threads a walk uses by default.
size_t DefaultWalkWorkers();

}  // namespace quillmere::traverser

#pragma once
// Lists the files below a directory of the repository that git shows
// (`git ls-files --cached --others --exclude-standard`, less files deleted
// from the working tree): every tracked file, and every untracked file that
// no exclude rule ignores. Nothing inside a submodule or another repository
// nested in the tree is listed. Directories are read by a bounded pool of
// worker threads; symbolic links are listed, never followed. The files of
// one directory stay together and in name order.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "traverser/file_stats.hpp"
#include "traverser/git_index.hpp"
#include "traverser/gitignore.hpp"
#include "traverser/listing.hpp"

namespace quillmere::traverser {

// The files found, and the first error met (say, a directory that could not
// be read). On error, `files` still holds everything found elsewhere.
struct WalkResult {
  std::vector<std::string> files;
  Status status;
  // The stats of the regular files listed, when the walk was asked to take
  // them; shared, so they outlive a hand-over of `files`.
  std::shared_ptr<const FileStats> stats;
  // The directories read, when the walk was asked to record them.
  std::shared_ptr<const Listings> listings;
  bool ok() const { return status.has_value(); }
};

class Walker {
 public:
  // `git` holds the compiled rules in force for `path` (the rules of the
  // directories above it); `workers` bounds the reading threads (0: a
  // default fitted to the machine).
  Walker(std::string rootPath, std::string path, std::shared_ptr<const GitIgnore> git,
         size_t workers = 0);

  // With the repository's tracked files, the walk lists them whatever the
  // rules say, enters an ignored directory only for them, and never enters
  // a submodule. Without, the rules alone decide.
  Walker& WithTracked(std::shared_ptr<const TrackedFiles> tracked);
  // Stat each regular file listed, relative to its open directory; with
  // `ready`, hand the stats over as soon as they are complete, while the
  // listing's paths are still being made.
  using StatsReady = std::function<void(const std::shared_ptr<const FileStats>&)>;
  Walker& WithStats(StatsReady ready = {});
  // Take a directory's entries from `recall` while its stamp has not moved,
  // and with `record` keep every directory read in the result.
  Walker& WithListings(bool record, std::shared_ptr<const ListingRecall> recall);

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
  std::shared_ptr<const TrackedFiles> tracked_;
  bool stats_ = false;
  StatsReady statsReady_;
  bool record_ = false;
  std::shared_ptr<const ListingRecall> recall_;
};

struct WalkOptions {
  bool stats = false;                           // the stat of each regular file listed
  Walker::StatsReady statsReady;                // called with them before the walk returns
  size_t workers = 0;                           // reading threads; 0: DefaultWalkWorkers()
  bool record = false;                          // the directories read, in the result
  std::shared_ptr<const ListingRecall> recall;  // entries of unchanged directories
  // Or the same, asked for only once the index and rules are read, so that
  // it can be read beside them.
  std::function<std::shared_ptr<const ListingRecall>()> recallWhenWalking;
};

// The files git shows below `scanPath`: the tracked ones (read from the
// index) and the untracked ones that the .gitignore files of the root and
// of every directory down to `scanPath`, the repository's info/exclude and
// core.excludesFile leave in. `ctx` only bounds the reading of those rules;
// a cancelled context leaves them out. With `stats`, the result carries the
// stat of each regular file.
WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath, const WalkOptions& options);
WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath, bool stats = false);

// FindFilesFromPath with scanPath = rootPath.
WalkResult FindFiles(std::stop_token ctx, const std::string& rootPath);

// What the walk from the root lists in the directories on the way down to
// each of `paths` (absolute, each taken to be a file), and nothing else
// (by the .gitignore files alone, and never inside a nested repository):
// only those directories are read, and only as far as the walk would enter
// them (an ignored or missing directory ends the way down). Paths outside
// the root add nothing. The cost grows with the paths given and their
// depth, not with the repository.
WalkResult FindFilesAlong(std::stop_token ctx, const std::string& rootPath,
                          const std::vector<std::string>& paths);

// The number of reading threads a walk uses by default.
size_t DefaultWalkWorkers();

}  // namespace quillmere::traverser

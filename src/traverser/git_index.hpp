#pragma once
// The paths git tracks, as its index lists them. A walk lists a tracked file
// whatever the ignore rules say, and never enters a submodule (a gitlink
// entry), so it needs the index before it starts. The index file is read
// directly; shapes this reader does not know (a split index, a sparse
// index, an unknown version) are left to `git ls-files`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "traverser/mapped_file.hpp"

namespace quillmere::traverser {

class TrackedFiles {
 public:
  struct Entry {
    std::string_view path;  // relative to the root
    bool gitlink = false;
  };
  TrackedFiles() = default;
  // `entries` in any order; repeated paths (conflict stages) are merged.
  // The paths point into `storage` (or into text that outlives the set).
  explicit TrackedFiles(std::vector<Entry> entries, std::shared_ptr<const void> storage = nullptr);

  // What the index holds directly inside directory `rel` (relative to the
  // root, "" or "." for the root), each list in name order: the tracked
  // files, the subdirectories holding tracked files and the submodules.
  struct Dir {
    std::vector<std::string_view> files;
    std::vector<std::string_view> dirs;
    std::vector<std::string_view> gitlinks;
  };
  Dir In(std::string_view rel) const;
  // Whether `rel` is a submodule or lies inside one.
  bool InsideGitlink(std::string_view rel) const;

  size_t size() const { return entries_.size(); }
  // Keeps `storage` alive as long as the set: the paths point into it.
  void keep(std::shared_ptr<const void> storage) {
    if (storage) storage_.push_back(std::move(storage));
  }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // by path bytes, as git orders them
  std::vector<std::shared_ptr<const void>> storage_;
};

// One entry of an index as it is read: the views last until the next entry.
struct IndexEntry {
  std::string_view path;  // relative to the root
  uint32_t mode = 0;
  std::string_view id;  // the raw object name (20 or 32 bytes)
  int stage = 0;        // non-zero: a conflict
  bool intentToAdd = false;
};

// One directory of the index's cache tree: valid while it still names the
// tree object that the entries below it make.
struct CacheTreeNode {
  std::string path;  // relative to the root, "" for the root, no trailing slash
  bool valid = false;
  std::string id;  // raw, only when valid
};

using IndexVisitor = std::function<void(const IndexEntry&)>;

// Visits the entries of an index file's bytes in index order and, when
// `tree` is given, reads its cache tree (empty when there is none). Fails
// like ParseIndex. When the first guess at the object names' length turns
// out wrong after some entries, `visit` gets an entry with an empty path:
// what it kept is to be dropped before the entries come again.
[[nodiscard]] Status VisitIndex(std::string_view bytes, const IndexVisitor& visit,
                                std::vector<CacheTreeNode>* tree = nullptr);

// What a light pass over an index notes: the length of its object names,
// and whether an entry is a conflict or an intent to add.
struct IndexSummary {
  size_t hashLen = 0;
  bool unusual = false;
};

// The cache tree of an index file's bytes and its summary, in a pass that
// neither spells out nor checks the entries' paths: for a caller that needs
// only the tree. Fails like VisitIndex for anything else it cannot read.
[[nodiscard]] Status SummarizeIndex(std::string_view bytes, std::vector<CacheTreeNode>& tree,
                                    IndexSummary& summary);

// The entries of an index file's bytes (versions 2, 3 and 4). Fails for
// anything this reader does not handle fully: the caller then asks git.
// The paths may point into `bytes`, which `owner` (when given) holds: the
// result keeps it alive; without one, `bytes` must outlive the result.
[[nodiscard]] Result<TrackedFiles> ParseIndex(std::string_view bytes,
                                              std::shared_ptr<const void> owner = nullptr);

// The entries of `git ls-files -z --stage` output.
TrackedFiles ParseLsFilesStage(std::string output);

// The tracked files of the repository at `root` whose index is `indexFile`:
// the file parsed, or `git ls-files` when the parse fails. A missing index
// (a repository with no commit and nothing added) tracks nothing.
[[nodiscard]] Result<TrackedFiles> ReadTrackedFiles(const std::string& root,
                                                    const std::string& indexFile);

}  // namespace quillmere::traverser

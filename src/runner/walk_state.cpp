/*
 * Links the walk to what earlier runs stored about it. RecallListings loads the stored listings
 * before a walk and RememberListings writes them back after it, both through the same project
 * file, so the two must agree on its path and extension. VerifyAgainstWalk stands apart: it
 * spreads the walk's directories over threads and compares stamps with the stat memo.
 */
#include "runner/walk_state.hpp"

#include "base/task_group.hpp"
#include "state/dir_listing.hpp"
#include "state/store.hpp"

namespace quillmere::runner {

namespace {

class StoredListings : public traverser::ListingRecall {
 public:
  explicit StoredListings(state::DirListingIndex index) : index_(std::move(index)) {}

  // False, with `out` untouched, when the directory is unknown or its stamp moved; otherwise `out`
  // is replaced, not added to.
  bool Recall(std::string_view rel, const traverser::FileStat& stamp,
              std::vector<traverser::DirEntry>& out) const override {
    const auto* dir = index_.Find(rel);
    if (!dir || dir->stamp != stamp) return false;
    out.clear();
    out.reserve(dir->count);
    state::DirListingIndex::ForEachEntry(*dir, [&](std::string_view name, unsigned char type) {
      out.push_back({name, type});
    });
    return true;
  }
  size_t size() const override { return index_.size(); }

 private:
  state::DirListingIndex index_;
};

}  // namespace

std::shared_ptr<const traverser::ListingRecall> RecallListings(const std::string& cachePath,
                                                               const std::string& root,
                                                               int64_t racyWindowNs) {
  auto index = state::ReadDirListings(state::ProjectFile(cachePath, root, state::kDirListingExt),
                                      racyWindowNs);
  // An empty index counts as none, so callers have a single case to handle.
  if (!index || index->size() == 0) return nullptr;
  return std::make_shared<StoredListings>(std::move(*index));
}

Status RememberListings(const std::string& cachePath, const std::string& root,
                        const traverser::Listings& listings, int64_t startedAtNs) {
  if (!listings.changed()) return Ok();
  state::DirListingWriter writer;
  for (const auto& d : listings.dirs) {
    // The entry count goes in with the directory, so exactly that many Entry calls must follow
    // before the next Dir.
    writer.Dir(d.rel, d.stamp, static_cast<uint32_t>(d.entries.size()));
    for (const auto& e : d.entries) writer.Entry(e.name, e.type);
  }
  // The time passed on is the walk's start: a directory changed while the walk ran then has a
  // stamp no older than that time.
  return writer.Write(state::ProjectFile(cachePath, root, state::kDirListingExt), startedAtNs);
}

// Directory by directory, so that the walk's stats are read in order and
// only the memo is looked up at random.
std::vector<uint8_t> VerifyAgainstWalk(const state::StatMemoIndex& memo,
                                       const traverser::FileStats& stats, size_t threads) {
  // Indexed by slot, with 0 for not verified. Bytes let threads set neighbouring flags without a
  // data race, which the packed bits of vector<bool> would not.
  std::vector<uint8_t> verified(memo.slotCount(), 0);
  ParallelSlices(stats.dirCount(), threads, 32, [&](size_t begin, size_t end) {
    std::string key;
    for (size_t d = begin; d < end; ++d) {
      const std::string& rel = stats.dirRel(d);
      for (const auto& f : stats.dirFiles(d)) {
        key.clear();
        // Memo keys carry no "./": a.c in "." is looked up as "a.c", and in "src" as "src/a.c".
        if (rel != ".") key.append(rel).push_back('/');
        key.append(f.name);
        int64_t slot = memo.find(key);
        if (slot < 0) continue;
        verified[static_cast<size_t>(slot)] = memo.at(static_cast<size_t>(slot)).stamp == f.st;
      }
    }
  });
  return verified;
}

}  // namespace quillmere::runner

// Paths and stats of a listing in the walk's order, made on the cores.
#include "monitor/build_listing.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/task_group.hpp"
#include "monitor/update.hpp"

namespace quillmere::monitor {

namespace {

using state::MonitorFile;

// Threads that make a listing's paths: each allocates as many as there are
// files, and more threads than malloc has arenas (main.cpp) wait on each
// other.
constexpr size_t kBuildThreads = 4;

}  // namespace

// Threads write straight into their own slots of the path list, while directory groups are kept
// per piece and joined afterwards in piece order. The ranges that `fill` places must therefore not
// overlap or pass `count`, and strings handed in through `paths` must be empty, since text is
// appended to them.
traverser::WalkResult BuildListing(const std::string& root, size_t count, size_t pieces,
                                   const PieceFill& fill, std::vector<std::string> paths) {
  using Named = traverser::FileStats::Named;
  struct Dir {
    // Views the text behind the filler's files, which must outlive the call; the name is copied
    // only for AddDir.
    std::string_view rel;
    std::vector<Named> files;
  };
  traverser::WalkResult out;
  out.files = std::move(paths);
  out.files.resize(count);
  std::vector<std::vector<Dir>> made(pieces);
  ParallelSlices(pieces, kBuildThreads, 1, [&](size_t begin, size_t end) {
    std::vector<MonitorFile> files;
    files.reserve(std::min(count, state::MonitorRecords::kRecordPiece));
    for (size_t p = begin; p < end; ++p) {
      files.clear();
      const size_t first = fill(p, files);
      // One round per run of files in the same directory: a/x, a/y, b/z gives j=2 for a, then j=3
      // for b.
      for (size_t k = 0; k < files.size();) {
        std::string_view dir = SplitRel(files[k].rel).first;
        size_t j = k;
        while (j < files.size() && SplitRel(files[j].rel).first == dir) ++j;
        Dir& d = made[p].emplace_back(Dir{dir, {}});
        d.files.reserve(j - k);
        for (; k < j; ++k) {
          const MonitorFile& f = files[k];
          std::string& path = out.files[first + k];
          path.reserve(root.size() + 1 + f.rel.size());
          path.append(root).push_back('/');
          path.append(f.rel);
          // A file without a stamp still gets its path, but no stats.
          if (f.hasStamp) d.files.push_back({std::string(SplitRel(f.rel).second), f.stamp});
        }
      }
    }
  });
  auto stats = std::make_shared<traverser::FileStats>();
  std::optional<Dir> open;
  for (auto& dirs : made)
    for (auto& d : dirs) {
      // If piece 0 ends in src and piece 1 begins there, both parts go into one AddDir call; the
      // last open directory is handed over after the loop.
      if (open && open->rel == d.rel) {
        std::move(d.files.begin(), d.files.end(), std::back_inserter(open->files));
        continue;
      }
      if (open) stats->AddDir(std::string(open->rel), std::move(open->files));
      open = std::move(d);
    }
  if (open) stats->AddDir(std::string(open->rel), std::move(open->files));
  stats->Seal();
  out.stats = std::move(stats);
  return out;
}

std::optional<Restamp> FindListed(const state::MonitorRecords& records, std::string_view rel) {
  // The last piece that starts at or before `rel`, then a pass over it.
  size_t lo = 0, hi = records.pieces.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (WalkLess(rel, state::FirstListed(records, mid).rel))
      hi = mid;
    else
      lo = mid + 1;
  }
  // Here lo counts the pieces that start at or before `rel`: with starts a, f and m, looking for g
  // ends at 2, so piece 1 is searched. Zero means `rel` precedes every piece or there are none,
  // and lo - 1 would wrap.
  if (lo == 0) return std::nullopt;
  std::optional<Restamp> found;
  state::ForEachListed(records, lo - 1, [&](size_t i, const MonitorFile& f) {
    if (!found && f.rel == rel) found = Restamp{i, f};
  });
  return found;
}

traverser::WalkResult ListRemembered(const std::string& root, const state::MonitorRecords& records,
                                     std::vector<std::string> paths,
                                     std::vector<Restamp> restamped) {
  constexpr size_t kPiece = state::MonitorRecords::kRecordPiece;
  // The threads binary-search this list by position, so it must be in order before they start.
  std::sort(restamped.begin(), restamped.end(),
            [](const Restamp& a, const Restamp& b) { return a.at < b.at; });
  return BuildListing(
      root, records.count, records.pieces.size(),
      [&](size_t p, std::vector<MonitorFile>& files) {
        state::ForEachListed(records, p, [&](size_t, const MonitorFile& f) { files.push_back(f); });
        auto it = std::lower_bound(restamped.begin(), restamped.end(), p * kPiece,
                                   [](const Restamp& r, size_t at) { return r.at < at; });
        // Positions count through the whole listing: if kPiece were 100, position 205 would fall
        // in piece 2 and replace files[5]. This needs every piece but the last to be full.
        for (; it != restamped.end() && it->at < (p + 1) * kPiece; ++it)
          files[it->at - p * kPiece] = it->file;
        return p * kPiece;
      },
      std::move(paths));
}

}  // namespace quillmere::monitor

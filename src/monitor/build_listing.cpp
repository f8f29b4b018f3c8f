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

traverser::WalkResult BuildListing(const std::string& root, size_t count, size_t pieces,
                                   const PieceFill& fill, std::vector<std::string> paths) {
  using Named = traverser::FileStats::Named;
  struct Dir {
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
          if (f.hasStamp) d.files.push_back({std::string(SplitRel(f.rel).second), f.stamp});
        }
      }
    }
  });
  auto stats = std::make_shared<traverser::FileStats>();
  std::optional<Dir> open;
  for (auto& dirs : made)
    for (auto& d : dirs) {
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

traverser::WalkResult ListRemembered(const std::string& root, const state::MonitorRecords& records,
                                     std::vector<std::string> paths) {
  return BuildListing(
      root, records.count, records.pieces.size(),
      [&](size_t p, std::vector<MonitorFile>& files) {
        state::ForEachListed(records, p, [&](size_t, const MonitorFile& f) { files.push_back(f); });
        return p * state::MonitorRecords::kRecordPiece;
      },
      std::move(paths));
}

}  // namespace quillmere::monitor

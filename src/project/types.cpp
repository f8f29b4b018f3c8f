#include "project/types.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "glob/glob.hpp"
#include "traverser/paths.hpp"
#include "traverser/walker.hpp"

namespace quillmere::project {

namespace {

// The working list for one detection run: each type with its compiled
// markers.
struct typeMarkers {
  std::string name;
  std::vector<glob::Glob> markers;
};

std::vector<typeMarkers> buildTypeMarkers(const config::MapOfProjectTypes& types) {
  std::vector<typeMarkers> out;
  out.reserve(types.size());
  for (const auto& [name, type] : types) {
    typeMarkers tm{name, {}};
    for (const auto& m : type.Markers) tm.markers.push_back(glob::Glob::Compile(m));
    out.push_back(std::move(tm));
  }
  return out;
}

bool anyMatches(const std::vector<glob::Glob>& markers, std::string_view rel) {
  for (const auto& g : markers) {
    if (g.Match(rel)) return true;
  }
  return false;
}

}  // namespace

Detector::Detector(std::string rootPath, config::MapOfProjectTypes types)
    : rootPath_(std::move(rootPath)), types_(std::move(types)) {}

Detector NewDetector(std::string rootPath, config::MapOfProjectTypes types) {
  return Detector(std::move(rootPath), std::move(types));
}

bool Detector::matchesType(std::stop_token ctx, const config::ProjectType& ptype) const {
  auto found = Detector(rootPath_, {{"", ptype}}).DetectAll(std::move(ctx));
  return found && !found->empty();
}

// One listing serves all types; the result is the same as one walk per type.
Result<std::vector<std::string>> Detector::DetectAll(std::stop_token ctx) const {
  std::vector<std::string> found;
  if (types_.empty()) return found;
  auto walk = traverser::FindFiles(std::move(ctx), rootPath_);
  if (!walk.ok()) return found;
  std::vector<typeMarkers> pending = buildTypeMarkers(types_);
  for (const auto& file : walk.files) {
    if (pending.empty()) break;
    auto rel = traverser::Rel(rootPath_, file);
    if (!rel) continue;
    std::erase_if(pending, [&](const typeMarkers& tm) {
      if (!anyMatches(tm.markers, *rel)) return false;
      found.push_back(tm.name);
      return true;
    });
  }
  // By name: the listing's order changes from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::vector<ProjectLocation>> Detector::DetectAllWithLocations(std::stop_token ctx) const {
  auto walk = traverser::FindFiles(std::move(ctx), rootPath_);
  if (!walk.ok()) return FailWrap(walk.status.error(), "failed to traverse files");
  return LocationsFromFiles(walk.files);
}

std::vector<ProjectLocation> Detector::LocationsFromFiles(
    const std::vector<std::string>& files) const {
  std::vector<ProjectLocation> locations;
  std::vector<typeMarkers> types = buildTypeMarkers(types_);
  if (types.empty() || files.empty()) return locations;
  const std::string prefix = rootPath_ == "/" ? "/" : rootPath_ + "/";
  // Listed paths are clean and below the root, so their relative path and
  // directory are views into them; anything else goes the long way.
  auto isListed = [&](const std::string& f) { return fs::ListedBelow(prefix, f).has_value(); };
  auto listedDir = [](std::string_view f) {
    size_t slash = f.rfind('/');
    return slash == 0 ? std::string_view("/") : f.substr(0, slash);
  };

  // Matching runs over slices of the listing in parallel; each slice notes
  // (type, file) for the first file of a type in each run of one directory.
  struct hit {
    uint32_t type;
    size_t file;
  };
  constexpr size_t kSlice = 4096;
  std::vector<std::vector<hit>> hits((files.size() + kSlice - 1) / kSlice);
  ParallelSlices(files.size(), hits.size(), kSlice, [&](size_t begin, size_t end) {
    auto& out = hits[begin / kSlice];
    std::vector<std::string_view> lastDir(types.size());
    std::string relBuf;
    for (size_t i = begin; i < end; ++i) {
      const std::string& file = files[i];
      auto below = fs::ListedBelow(prefix, file);
      bool listed = below.has_value();
      std::string_view rel;
      if (listed) {
        rel = *below;
      } else if (auto relView = fs::RelFast(rootPath_, prefix, file, relBuf)) {
        rel = *relView;
      } else {
        continue;
      }
      for (size_t t = 0; t < types.size(); ++t) {
        if (!anyMatches(types[t].markers, rel)) continue;
        if (listed) {
          std::string_view dir = listedDir(file);
          if (dir == lastDir[t]) continue;
          lastDir[t] = dir;
        } else {
          lastDir[t] = {};
        }
        out.push_back({static_cast<uint32_t>(t), i});
      }
    }
  });

  // In listing order, each (type, directory) once: sort the hits by key,
  // keep the first of each key, and emit the kept ones in listing order.
  std::deque<std::string> cleaned;  // directories of paths that were not listed
  struct keyed {
    std::string_view dir;
    uint32_t type;
    size_t order;
  };
  std::vector<keyed> all;
  size_t total = 0;
  for (const auto& slice : hits) total += slice.size();
  all.reserve(total);
  for (const auto& slice : hits) {
    for (const auto& h : slice) {
      const std::string& file = files[h.file];
      std::string_view dir =
          isListed(file) ? listedDir(file) : std::string_view(cleaned.emplace_back(fs::Dir(file)));
      all.push_back({dir, h.type, all.size()});
    }
  }
  std::vector<size_t> byKey(all.size());
  for (size_t i = 0; i < byKey.size(); ++i) byKey[i] = i;
  std::sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) {
    const keyed& x = all[a];
    const keyed& y = all[b];
    if (x.type != y.type) return x.type < y.type;
    if (int c = x.dir.compare(y.dir)) return c < 0;
    return x.order < y.order;
  });
  std::vector<char> keep(all.size(), 0);
  for (size_t k = 0; k < byKey.size(); ++k) {
    const keyed& x = all[byKey[k]];
    keep[byKey[k]] = k == 0 || all[byKey[k - 1]].type != x.type || all[byKey[k - 1]].dir != x.dir;
  }
  locations.reserve(static_cast<size_t>(std::count(keep.begin(), keep.end(), 1)));
  for (size_t i = 0; i < all.size(); ++i)
    if (keep[i]) locations.push_back({types[all[i].type].name, std::string(all[i].dir)});
  return locations;
}

}  // namespace quillmere::project

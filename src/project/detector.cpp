#include "project/detector.hpp"

#include <unordered_set>

#include "base/fs.hpp"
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
  auto walk = traverser::FindFiles(std::move(ctx), rootPath_);
  if (!walk.ok()) return false;
  std::vector<glob::Glob> markers;
  for (const auto& m : ptype.Markers) markers.push_back(glob::Glob::Compile(m));
  for (const auto& file : walk.files) {
    auto rel = traverser::Rel(rootPath_, file);
    if (rel && anyMatches(markers, *rel)) return true;
  }
  return false;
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
  std::unordered_set<std::string> seen;
  std::string prefix = rootPath_ == "/" ? "/" : rootPath_ + "/";
  std::string relBuf;
  for (const auto& file : files) {
    auto relView = fs::RelFast(rootPath_, prefix, file, relBuf);
    if (!relView) continue;
    std::string_view rel = *relView;
    std::string dir;  // formed once a marker matches
    for (const auto& tm : types) {
      for (const auto& marker : tm.markers) {
        if (!marker.Match(rel)) continue;
        if (dir.empty()) dir = fs::Dir(file);
        if (seen.insert(tm.name + ":" + dir).second) locations.push_back({tm.name, dir});
      }
    }
  }
  return locations;
}

}  // namespace quillmere::project

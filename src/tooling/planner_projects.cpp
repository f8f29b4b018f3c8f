// The projects a plan sees: where each project type is found (from the
// repository's listing or from the directories above named files), and
// one task per project for tools that run per project.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "tooling/planner.hpp"
#include "traverser/walker.hpp"

namespace quillmere::tooling {

Status Planner::initializeCache(std::stop_token ctx) {
  if (cacheInitialized) return Ok();
  auto stage = timings->StartWithChildren("Cache initialization");
  Status result;
  if (cwdPath == rootPath) {
    // From the root, the scan already lists the whole repository: detect
    // the projects in that listing instead of walking the tree twice.
    auto stopScan = stage->StartChild("Scan files");
    auto walk = scan_(ctx);
    stopScan();
    if (!walk.ok()) {
      result = FailWrap(walk.status.error(), "failed to scan files");
    } else {
      auto stopDetect = stage->StartChild("Detect projects");
      cachedProjects =
          project::NewDetector(rootPath, projectTypesConfig).LocationsFromFiles(walk.files);
      stopDetect();
      cachedFiles = std::make_shared<const std::vector<std::string>>(std::move(walk.files));
    }
  } else {
    {
      ::quillmere::TaskGroup group(2);
      // The group's own token is cancelled as soon as one task fails; the
      // caller's token is honoured by checking it first.
      if (ctx.stop_requested()) group.Cancel();
      group.Go([&](std::stop_token st) -> Status {
        auto stop = stage->StartChild("Scan files");
        auto walk = scan_(st);
        stop();
        if (!walk.ok()) return FailWrap(walk.status.error(), "failed to scan files");
        cachedFiles = std::make_shared<const std::vector<std::string>>(std::move(walk.files));
        return Ok();
      });
      group.Go([&](std::stop_token st) -> Status {
        auto stop = stage->StartChild("Detect projects");
        auto detector = project::NewDetector(rootPath, projectTypesConfig);
        auto locs = detector.DetectAllWithLocations(st);
        stop();
        if (!locs) return FailWrap(locs.error(), "failed to detect projects");
        cachedProjects = std::move(*locs);
        return Ok();
      });
      result = group.Wait();
    }
  }
  stage->End();
  if (!result) return result;
  // The listing's order depends on how the parallel walk went; projects in
  // path order keep plans repeatable.
  std::stable_sort(cachedProjects.begin(), cachedProjects.end(),
                   [](const auto& a, const auto& b) { return a.Path < b.Path; });
  cacheInitialized = true;
  return Ok();
}

// A plan over named files looks at those files and the directories above
// them only, so that its cost follows the files and not the repository. The
// locations found are exactly those a whole-repository detection finds
// among these directories (the walk from the root, entering only them, lists
// what the full walk lists there), so every file goes to the same project.
// A type counts as present when one of these locations has it, or when a
// named file matches its markers itself: named files are taken whether or
// not the ignore rules list them, or exist.
Status Planner::initializeTargeted(std::stop_token ctx, const std::vector<std::string>& files) {
  if (cacheInitialized) return Ok();
  auto stage = timings->StartWithChildren("Cache initialization");
  std::vector<std::string> named;
  named.reserve(files.size());
  for (const auto& f : files) named.push_back(fs::Clean(fs::IsAbs(f) ? f : fs::Join(cwdPath, f)));
  auto stopDetect = stage->StartChild("Detect projects");
  auto walk = traverser::FindFilesAlong(ctx, rootPath, named);
  stopDetect();
  stage->End();
  if (!walk.ok())
    return FailWrap(Wrap(walk.status.error(), "failed to traverse files"),
                    "failed to detect projects");
  auto detector = project::NewDetector(rootPath, projectTypesConfig);
  cachedProjects = detector.LocationsFromFiles(walk.files);
  std::stable_sort(cachedProjects.begin(), cachedProjects.end(),
                   [](const auto& a, const auto& b) { return a.Path < b.Path; });
  for (const auto& l : detector.LocationsFromFiles(named))
    if (std::find(namedTypes.begin(), namedTypes.end(), l.Type) == namedTypes.end())
      namedTypes.push_back(l.Type);
  cacheInitialized = true;
  return Ok();
}

std::vector<std::string> Planner::GetDetectedProjectTypes() const {
  if (!cacheInitialized) return detectedTypes;
  // By name: the listing's order changes from run to run.
  std::set<std::string> types;
  for (const auto& l : cachedProjects) types.insert(l.Type);
  types.insert(namedTypes.begin(), namedTypes.end());
  return {types.begin(), types.end()};
}

std::vector<project::ProjectLocation> Planner::locationsFor(const config::Tool& tool) const {
  if (tool.ProjectTypes.empty()) return cachedProjects;
  std::vector<project::ProjectLocation> out;
  for (const auto& l : cachedProjects)
    if (std::find(tool.ProjectTypes.begin(), tool.ProjectTypes.end(), l.Type) !=
        tool.ProjectTypes.end())
      out.push_back(l);
  return out;
}

void Planner::createPerProjectTasks(const Task& base, std::vector<Task>& out) const {
  auto locs = locationsFor(*base.Tool);
  std::set<std::string> seen;
  size_t before = out.size();
  for (const auto& l : locs) {
    if (!seen.insert(l.Path).second) continue;
    Task t = base;
    t.ProjectPath = l.Path;
    out.push_back(std::move(t));
  }
  if (out.size() == before) out.push_back(base);
}

std::vector<std::pair<std::string, FileList>> Planner::groupFilesByProject(
    const FileList& files, const std::vector<project::ProjectLocation>& locations) const {
  // A file belongs to the deepest location among its parent directories, or
  // to the root when none is: look its parents up, deepest first.
  std::vector<std::string> dirs;
  dirs.reserve(locations.size());
  for (const auto& l : locations) dirs.push_back(fs::Clean(l.Path));
  std::unordered_set<std::string_view> isLocation(dirs.begin(), dirs.end());
  auto ownerOf = [&](std::string_view file) -> std::string_view {
    std::string_view d = file;
    for (size_t slash = d.rfind('/'); slash != std::string_view::npos; slash = d.rfind('/')) {
      d = slash == 0 ? std::string_view("/") : d.substr(0, slash);
      if (isLocation.count(d)) return d;
      if (slash == 0) break;
    }
    return rootPath;
  };
  std::vector<std::pair<std::string_view, std::vector<uint32_t>>> groups;
  std::unordered_map<std::string_view, size_t> groupOf;
  std::string_view lastDir, lastOwner;  // files of one directory come together
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    std::string_view dir(f.data(), std::min(f.size(), f.rfind('/')));
    if (i == 0 || dir != lastDir) {
      lastDir = dir;
      lastOwner = ownerOf(f);
    }
    auto [it, added] = groupOf.try_emplace(lastOwner, groups.size());
    if (added) groups.push_back({lastOwner, {}});
    groups[it->second].second.push_back(static_cast<uint32_t>(files.position(i)));
  }
  std::vector<std::pair<std::string, FileList>> out;
  out.reserve(groups.size());
  for (auto& [owner, index] : groups)
    out.emplace_back(std::string(owner), FileList(files.shared(), std::move(index)));
  return out;
}

void Planner::createPerProjectTasksWithFiles(const Task& base, const FileList& files,
                                             std::vector<Task>& out) const {
  if (files.empty()) {
    out.push_back(base);
    return;
  }
  auto locs = locationsFor(*base.Tool);
  size_t before = out.size();
  if (!locs.empty()) {
    // Each project's task shows the excluded files of that project.
    std::map<std::string, FileList> excludedByProject;
    if (!base.Excluded.empty())
      for (auto& [path, list] : groupFilesByProject(base.Excluded, locs))
        excludedByProject[path] = std::move(list);
    for (auto& [path, list] : groupFilesByProject(files, locs)) {
      Task t = base;
      t.ProjectPath = path;
      t.Files = std::move(list);
      auto ex = excludedByProject.find(path);
      t.Excluded = ex == excludedByProject.end() ? FileList() : ex->second;
      out.push_back(std::move(t));
    }
  }
  if (out.size() == before) {
    Task t = base;
    t.Files = files;
    out.push_back(std::move(t));
  }
}

}  // namespace quillmere::tooling

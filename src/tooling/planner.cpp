#include "tooling/planner.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "glob/glob.hpp"
#include "traverser/paths.hpp"
#include "traverser/walker.hpp"

namespace quillmere::tooling {

Planner::Planner(std::string root, std::string cwd, std::vector<std::string> detected,
                 const config::MapOfTools& t, config::MapOfProjectTypes types)
    : rootPath(std::move(root)),
      cwdPath(std::move(cwd)),
      detectedTypes(std::move(detected)),
      tools(t),
      projectTypesConfig(std::move(types)),
      timings(timing::Timings::New()),
      scan_([this](std::stop_token st) {
        return traverser::FindFilesFromPath(std::move(st), rootPath, cwdPath);
      }) {}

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

namespace {

// For each set, which of `files` it matches by their path relative to the
// root. One pass over the files, in parallel slices, makes each path relative
// once for all sets. The walker's listing is clean and below the root by
// construction, so its paths need no checking; other paths are made relative
// the careful way.
std::vector<std::vector<char>> matchMasks(const std::vector<glob::GlobSet>& sets,
                                          const std::string& rootPath,
                                          const std::vector<std::string>& files, bool listing) {
  std::vector<std::vector<char>> masks(sets.size(), std::vector<char>(files.size(), 0));
  if (sets.empty()) return masks;
  const std::string prefix = rootPath == "/" ? "/" : rootPath + "/";
  ParallelSlices(files.size(), std::max(1u, std::thread::hardware_concurrency()), 4096,
                 [&](size_t begin, size_t end) {
                   std::string relBuf;
                   for (size_t i = begin; i < end; ++i) {
                     const std::string& f = files[i];
                     auto listed = listing ? fs::ListedBelow(prefix, f) : std::nullopt;
                     std::string_view rel =
                         listed ? *listed : fs::RelFast(rootPath, prefix, f, relBuf).value_or(f);
                     for (size_t k = 0; k < sets.size(); ++k) masks[k][i] = sets[k].Match(rel);
                   }
                 });
  return masks;
}

}  // namespace

std::vector<std::string> Planner::filterFilesByGlobs(const std::vector<std::string>& files,
                                                     const std::vector<std::string>& globs) const {
  std::vector<glob::GlobSet> sets;
  sets.emplace_back(globs);
  auto hit = matchMasks(sets, rootPath, files, false)[0];
  std::vector<std::string> out;
  for (size_t i = 0; i < files.size(); ++i)
    if (hit[i]) out.push_back(files[i]);
  return out;
}

std::vector<std::string> Planner::findFilesByGlobs(const std::vector<std::string>& globs) const {
  return filterFilesByGlobs(*cachedFiles, globs);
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

std::vector<Task> Planner::collectTasks(const std::string& operation,
                                        const std::vector<std::string>& files) {
  struct candidate {
    const std::string* name;
    const config::Tool* tool;
    const config::ToolOperation* op;
    FileList matched;   // per-file and batch modes
    FileList excluded;  // what the globs matched and an exclude took away
  };
  auto detected = GetDetectedProjectTypes();
  std::vector<candidate> candidates;
  // Tools in byte order of their names, so plans are repeatable.
  for (const auto& [name, tool] : tools) {
    if (!tool.ProjectTypes.empty()) {
      bool applicable = false;
      for (const auto& t : tool.ProjectTypes)
        if (std::find(detected.begin(), detected.end(), t) != detected.end()) applicable = true;
      if (!applicable) continue;
    }
    auto op = tool.Operations.find(operation);
    if (op == tool.Operations.end()) continue;
    if (op->second.RootOnly && cwdPath != rootPath) continue;
    candidates.push_back({&name, &tool, &op->second, {}, {}});
  }
  // Which files each tool's globs match, less what its excludes and the
  // configuration's match. Without files named, the listing is matched, and
  // a tool that takes every listed file shares the listing. Named files are
  // matched the same way: an excluded file stays excluded when named.
  auto needsFiles = [](const config::ToolOperation& op) {
    return op.Mode == config::kModePerFile || op.Mode == config::kModeBatch;
  };
  const bool listing = files.empty();
  // Named files are copied once and shared by every tool's selection.
  auto shared = listing ? cachedFiles : std::make_shared<const std::vector<std::string>>(files);
  // All glob sets are matched in one pass; each candidate refers to its own
  // by position (-1: none, or everything for its globs).
  constexpr int kNone = -1;
  struct setRefs {
    int globs = kNone;
    int exclude = kNone;
  };
  std::vector<setRefs> refs(candidates.size());
  std::vector<glob::GlobSet> sets;
  int commonExclude = kNone;
  const bool anyNeedsFiles = std::any_of(candidates.begin(), candidates.end(),
                                         [&](const candidate& c) { return needsFiles(*c.op); });
  if (!exclude_.empty() && anyNeedsFiles) {
    commonExclude = static_cast<int>(sets.size());
    sets.emplace_back(exclude_);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const config::ToolOperation& op = *candidates[i].op;
    if (!needsFiles(op)) continue;
    glob::GlobSet set(op.Globs);
    if (!set.matchesEverything()) {
      refs[i].globs = static_cast<int>(sets.size());
      sets.push_back(std::move(set));
    } else if (op.Exclude.empty() && commonExclude == kNone) {
      candidates[i].matched = FileList(shared);
      continue;
    }
    if (!op.Exclude.empty()) {
      refs[i].exclude = static_cast<int>(sets.size());
      sets.emplace_back(op.Exclude);
    }
  }
  auto masks = matchMasks(sets, rootPath, *shared, listing);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!needsFiles(*candidates[i].op) || candidates[i].matched) continue;
    auto hit = [&](int k, size_t f) { return k != kNone && masks[static_cast<size_t>(k)][f]; };
    std::vector<uint32_t> kept, dropped;
    for (size_t f = 0; f < shared->size(); ++f) {
      if (refs[i].globs != kNone && !hit(refs[i].globs, f)) continue;
      (hit(refs[i].exclude, f) || hit(commonExclude, f) ? dropped : kept)
          .push_back(static_cast<uint32_t>(f));
    }
    candidates[i].matched =
        kept.size() == shared->size() ? FileList(shared) : FileList(shared, std::move(kept));
    if (!dropped.empty()) candidates[i].excluded = FileList(shared, std::move(dropped));
  }

  std::vector<Task> tasks;
  for (auto& c : candidates) {
    Task base;
    base.ToolName = *c.name;
    base.Tool = c.tool;
    base.Operation = operation;
    base.OpConfig = *c.op;
    if (needsFiles(*c.op)) {
      base.Exclude = c.op->Exclude;
      base.Exclude.insert(base.Exclude.end(), exclude_.begin(), exclude_.end());
      base.Excluded = c.excluded;
    }
    bool projectRoot = c.op->WorkingDirectory == config::kWorkingDirProjectRoot;
    if (c.op->Mode == config::kModeWholeProject) {
      if (projectRoot)
        createPerProjectTasks(base, tasks);
      else
        tasks.push_back(base);
    } else if (needsFiles(*c.op)) {
      if (c.matched.empty()) continue;
      if (projectRoot) {
        createPerProjectTasksWithFiles(base, c.matched, tasks);
      } else {
        base.Files = std::move(c.matched);
        tasks.push_back(std::move(base));
      }
    }
  }
  return tasks;
}

Result<std::vector<Task>> Planner::filterTasksBySelectedTools(
    std::vector<Task> tasks, const std::vector<std::string>& selectedTools) const {
  std::set<std::string> available;
  for (const auto& t : tasks) available.insert(t.ToolName);
  std::vector<std::string> notFound;
  for (const auto& s : selectedTools)
    if (!available.count(s)) notFound.push_back(s);
  if (!notFound.empty())
    return Fail(ToolNotFoundError(notFound, {available.begin(), available.end()}));
  std::vector<Task> out;
  for (auto& t : tasks)
    if (std::find(selectedTools.begin(), selectedTools.end(), t.ToolName) != selectedTools.end())
      out.push_back(std::move(t));
  return out;
}

std::vector<Task> Planner::dropSkippedTools(std::vector<Task> tasks) const {
  std::erase_if(tasks, [&](const Task& t) {
    return std::find(skipped_.begin(), skipped_.end(), t.ToolName) != skipped_.end();
  });
  return tasks;
}

std::vector<TaskGroup> Planner::groupByPriority(std::vector<Task> tasks) const {
  std::map<int64_t, std::vector<Task>> buckets;
  for (auto& t : tasks) buckets[t.OpConfig.Priority].push_back(std::move(t));
  std::vector<TaskGroup> out;
  for (auto& [p, list] : buckets) out.push_back(TaskGroup{p, std::move(list)});
  return out;
}

Result<ExecutionPlan> Planner::Plan(std::stop_token ctx, const std::string& operation,
                                    const std::vector<std::string>& files,
                                    const std::vector<std::string>& selectedTools) {
  TRY_WRAP(files.empty() ? initializeCache(ctx) : initializeTargeted(ctx, files),
           "failed to initialize cache");
  auto stopCollect = timings->Start("Collect tasks");
  auto tasks = collectTasks(operation, files);
  stopCollect();
  timing::StopFunc stopFilter = [] {};
  if (!selectedTools.empty()) {
    stopFilter = timings->Start("Filter by selected tools");
    auto filtered = filterTasksBySelectedTools(std::move(tasks), selectedTools);
    if (!filtered) {
      stopFilter();
      return Fail(filtered.error());
    }
    tasks = std::move(*filtered);
  }
  // Skipping comes after selection: naming a skipped tool with --tools is
  // no error, it just does not run.
  if (!skipped_.empty()) tasks = dropSkippedTools(std::move(tasks));
  auto stopGroup = timings->Start("Group by priority");
  ExecutionPlan plan;
  plan.Groups = groupByPriority(std::move(tasks));
  stopGroup();
  stopFilter();
  return plan;
}

}  // namespace quillmere::tooling

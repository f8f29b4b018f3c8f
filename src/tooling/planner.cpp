#include "tooling/planner.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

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

std::vector<std::string> Planner::GetDetectedProjectTypes() const {
  if (!cacheInitialized) return detectedTypes;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& l : cachedProjects)
    if (seen.insert(l.Type).second) out.push_back(l.Type);
  return out;
}

namespace {

// Which of `files` match `set` by their path relative to the root, and how many.
std::vector<char> matchMask(const glob::GlobSet& set, const std::string& rootPath,
                            const std::vector<std::string>& files, size_t& hits) {
  std::vector<char> hit(files.size(), 0);
  hits = 0;
  std::string prefix = rootPath == "/" ? "/" : rootPath + "/";
  std::string relBuf;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string_view rel = fs::RelFast(rootPath, prefix, files[i], relBuf).value_or(files[i]);
    if (set.Match(rel)) {
      hit[i] = 1;
      ++hits;
    }
  }
  return hit;
}

std::vector<std::string> pick(const std::vector<std::string>& files, const std::vector<char>& hit,
                              size_t hits) {
  std::vector<std::string> out;
  out.reserve(hits);
  for (size_t i = 0; i < files.size(); ++i)
    if (hit[i]) out.push_back(files[i]);
  return out;
}

}  // namespace

std::vector<std::string> Planner::filterFilesByGlobs(const std::vector<std::string>& files,
                                                     const std::vector<std::string>& globs) const {
  size_t hits = 0;
  auto hit = matchMask(glob::GlobSet(globs), rootPath, files, hits);
  return pick(files, hit, hits);
}

std::vector<std::string> Planner::findFilesByGlobs(const std::vector<std::string>& globs) const {
  return filterFilesByGlobs(*cachedFiles, globs);
}

FileList Planner::matchListing(const std::vector<std::string>& globs) const {
  size_t hits = 0;
  auto hit = matchMask(glob::GlobSet(globs), rootPath, *cachedFiles, hits);
  if (hits == cachedFiles->size()) return FileList(cachedFiles);
  return pick(*cachedFiles, hit, hits);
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

std::vector<std::pair<std::string, std::vector<std::string>>> Planner::groupFilesByProject(
    const std::vector<std::string>& files,
    const std::vector<project::ProjectLocation>& locations) const {
  std::vector<project::ProjectLocation> sorted = locations;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.Path.size() > b.Path.size(); });
  std::map<std::string, std::vector<std::string>> byPath;
  std::vector<std::string> order;
  for (const auto& f : files) {
    std::string owner = rootPath;
    for (const auto& l : sorted) {
      auto rel = fs::Rel(l.Path, f);
      if (rel && *rel != "." && !rel->starts_with("..")) {
        owner = l.Path;
        break;
      }
    }
    auto& list = byPath[owner];
    if (list.empty()) order.push_back(owner);
    list.push_back(f);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& p : order) out.emplace_back(p, std::move(byPath[p]));
  return out;
}

void Planner::createPerProjectTasksWithFiles(const Task& base, const FileList& files,
                                             std::vector<Task>& out) const {
  if (!files || files->empty()) {
    out.push_back(base);
    return;
  }
  auto locs = locationsFor(*base.Tool);
  size_t before = out.size();
  if (!locs.empty()) {
    for (auto& [path, list] : groupFilesByProject(*files, locs)) {
      Task t = base;
      t.ProjectPath = path;
      t.Files = std::move(list);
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
    FileList matched;  // per-file and batch modes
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
    candidates.push_back({&name, &tool, &op->second, {}});
  }
  // Matching every tool's globs against the listing is the costly part and
  // each tool's is independent of the others'.
  auto needsFiles = [](const config::ToolOperation& op) {
    return op.Mode == config::kModePerFile || op.Mode == config::kModeBatch;
  };
  ParallelSlices(candidates.size(), std::max(1u, std::thread::hardware_concurrency()), 1,
                 [&](size_t begin, size_t end) {
                   for (size_t i = begin; i < end; ++i) {
                     const auto& op = *candidates[i].op;
                     if (!needsFiles(op)) continue;
                     candidates[i].matched = files.empty()
                                                 ? matchListing(op.Globs)
                                                 : FileList(filterFilesByGlobs(files, op.Globs));
                   }
                 });

  std::vector<Task> tasks;
  for (auto& c : candidates) {
    Task base;
    base.ToolName = *c.name;
    base.Tool = c.tool;
    base.Operation = operation;
    base.OpConfig = *c.op;
    bool projectRoot = c.op->WorkingDirectory == config::kWorkingDirProjectRoot;
    if (c.op->Mode == config::kModeWholeProject) {
      if (projectRoot)
        createPerProjectTasks(base, tasks);
      else
        tasks.push_back(base);
    } else if (needsFiles(*c.op)) {
      if (!c.matched || c.matched->empty()) continue;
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
  TRY_WRAP(initializeCache(ctx), "failed to initialize cache");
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
  auto stopGroup = timings->Start("Group by priority");
  ExecutionPlan plan;
  plan.Groups = groupByPriority(std::move(tasks));
  stopGroup();
  stopFilter();
  return plan;
}

}  // namespace quillmere::tooling

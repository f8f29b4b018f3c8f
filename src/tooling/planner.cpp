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

std::vector<std::string> Planner::findFilesByGlobs(const std::vector<std::string>& globs) const {
  std::vector<glob::GlobSet> sets;
  sets.emplace_back(globs);
  const std::vector<std::string>& files = *cachedFiles;
  auto hit = matchMasks(sets, rootPath, files, false)[0];
  std::vector<std::string> out;
  for (size_t i = 0; i < files.size(); ++i)
    if (hit[i]) out.push_back(files[i]);
  return out;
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
    if (!config::AppliesTo(tool.ProjectTypes, detected)) continue;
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

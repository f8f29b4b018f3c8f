#include "tooling/parallel.hpp"

#include "logger/logger.hpp"

namespace quillmere::tooling {

bool globsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (x == y) return true;
  return false;
}

bool HasOverlap(const Task& t1, const Task& t2) {
  if (!t1.ProjectPath.empty() && !t2.ProjectPath.empty() && t1.ProjectPath != t2.ProjectPath)
    return false;
  if (t1.OpConfig.Mode == config::kModeWholeProject ||
      t2.OpConfig.Mode == config::kModeWholeProject)
    return true;
  return globsOverlap(t1.OpConfig.Globs, t2.OpConfig.Globs);
}

namespace {

std::vector<std::vector<size_t>> group(const std::vector<Task>& tasks, bool log) {
  const auto& lg = logger::Cmd();
  if (log) lg.Debug("detectParallelGroups start", {{"taskCount", tasks.size()}});
  std::vector<bool> assigned(tasks.size(), false);
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (assigned[i]) continue;
    std::vector<size_t> g{i};
    assigned[i] = true;
    for (size_t j = 0; j < tasks.size(); ++j) {
      if (assigned[j]) continue;
      bool conflict = false;
      for (size_t m : g) {
        if (HasOverlap(tasks[m], tasks[j])) {
          if (log)
            lg.Debug("overlap detected",
                     {{"task1", tasks[m].ToolName}, {"task2", tasks[j].ToolName}});
          conflict = true;
          break;
        }
      }
      if (conflict) continue;
      if (log)
        lg.Debug("adding task to parallel group",
                 {{"toolName", tasks[j].ToolName}, {"groupSize", g.size()}});
      g.push_back(j);
      assigned[j] = true;
    }
    if (log)
      lg.Debug("parallel group formed", {{"groupIndex", groups.size()}, {"groupSize", g.size()}});
    groups.push_back(std::move(g));
  }
  if (log) lg.Debug("detectParallelGroups completed", {{"parallelGroupCount", groups.size()}});
  return groups;
}

}  // namespace

std::vector<std::vector<size_t>> detectParallelGroups(const std::vector<Task>& tasks) {
  return group(tasks, true);
}
std::vector<std::vector<size_t>> detectParallelization(const std::vector<Task>& tasks) {
  return group(tasks, false);
}

}  // namespace quillmere::tooling

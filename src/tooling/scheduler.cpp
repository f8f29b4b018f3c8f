/*
 * Walks a plan group by group and collects one result per group in the caller's vector. Execute
 * hands each group to executeGroup, which splits its tasks into parallel groups, runs those one
 * after another and gathers their results in task-list order. A lone task runs on the calling
 * thread; larger sets go through executeTasksParallel, and either way the work ends in the shared
 * TaskRunner. Stop requests are looked at between groups and between parallel groups, while a set
 * already handed to workers is waited for.
 */
#include "tooling/scheduler.hpp"

#include <fmt/format.h>

#include "base/task_group.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "tooling/parallel.hpp"

namespace quillmere::tooling {

namespace {

const logger::Logger& log() { return logger::Cmd(); }

Error interrupted() { return Error("interrupted", ErrorKind::Canceled); }

}  // namespace

// The runner and the executor read the same clock, so task and group durations come from one time
// source, also when a test supplies its own.
Executor::Executor(std::string root, std::string cwd, bool dry, bool ff, const AppManager* apps,
                   ResultCache* c, Seams seams)
    : runner(std::move(root), std::move(cwd), dry, ff, apps, c, seams),
      failFast(ff),
      clock(seams.clock) {}

Status Executor::Execute(std::stop_token stop, const ExecutionPlan& plan,
                         std::vector<GroupExecutionResult>& results) {
  log().Debug("starting execution plan", {{"groupCount", plan.Groups.size()}});
  for (const auto& group : plan.Groups) {
    if (stop.stop_requested()) return Fail(interrupted());
    log().Debug("executing group",
                {{"priority", group.Priority}, {"taskCount", group.Tasks.size()}});
    results.push_back(executeGroup(stop, group));
    // The result is stored before the checks below, so a stopped or failed group still reaches the
    // caller.
    const auto& r = results.back();
    log().Debug(
        "group execution completed",
        {{"priority", group.Priority}, {"success", r.Success}, {"resultCount", r.Results.size()}});
    // Tested before fail-fast because a stopped group also has Success false: the plan then ends
    // as canceled, not as a failed group.
    if (stop.stop_requested()) return Fail(interrupted());
    if (failFast && !r.Success) {
      log().Debug("fail-fast triggered", {{"priority", group.Priority}});
      return Fail(fmt::format("group with priority {} failed", group.Priority));
    }
  }
  log().Debug("execution plan completed", {{"totalGroups", results.size()}});
  return Ok();
}

GroupExecutionResult Executor::executeGroup(std::stop_token stop, const TaskGroup& group) {
  auto start = clock.Now();
  log().Debug("executeGroup start", {{"priority", group.Priority}, {"tasks", group.Tasks.size()}});
  GroupExecutionResult out;
  out.Priority = group.Priority;
  auto parallelGroups = detectParallelGroups(group.Tasks);
  log().Debug("parallel groups detected", {{"parallelGroupCount", parallelGroups.size()}});
  for (size_t gi = 0; gi < parallelGroups.size(); ++gi) {
    if (stop.stop_requested()) {
      // No new tool starts once the run is asked to stop.
      out.Success = false;
      out.WallClockDuration = 0;
      return out;
    }
    const auto& pg = parallelGroups[gi];
    log().Debug("processing parallel group", {{"groupIndex", gi}, {"taskCount", pg.size()}});
    std::vector<ExecutionResult> results;
    // A single task needs no worker thread and runs right here.
    if (pg.size() == 1) {
      log().Debug("executing single task", {{"toolName", group.Tasks[pg[0]].ToolName}});
      results.push_back(runner.Run(stop, group.Tasks[pg[0]]));
    } else {
      std::vector<const Task*> tasks;
      for (size_t idx : pg) tasks.push_back(&group.Tasks[idx]);
      log().Debug("executing tasks in parallel", {{"parallelTaskCount", tasks.size()}});
      results = executeTasksParallel(stop, tasks);
      log().Debug("parallel execution completed", {{"resultCount", results.size()}});
    }
    bool failed = false;
    for (auto& r : results) {
      // Called on this thread once the whole parallel group has finished, so callbacks of one run
      // do not overlap. It must come before the move below, which empties the result.
      if (resultCallback) resultCallback(r);
      if (!r.Success) failed = true;
      out.Results.push_back(std::move(r));  // outputs may be large: no copies
    }
    if (failed) {
      out.Success = false;
      // Looked at after the loop, so every result of this parallel group is kept. If the second of
      // three groups fails, the results of two are returned.
      if (failFast) {
        out.WallClockDuration = 0;
        return out;
      }
    }
  }
  out.WallClockDuration = clock.MsSince(start);
  return out;
}

std::vector<ExecutionResult> Executor::executeTasksParallel(std::stop_token stop,
                                                            const std::vector<const Task*>& tasks) {
  int maxWorkers = env::GetMaxParallelWorkers();
  log().Debug("executeTasksParallel start",
              {{"taskCount", tasks.size()}, {"maxWorkers", maxWorkers}});
  // One slot per task, sized up front: each worker writes its own element, which needs no lock and
  // keeps task order.
  std::vector<ExecutionResult> results(tasks.size());
  {
    ::quillmere::TaskGroup workers(static_cast<size_t>(maxWorkers));
    for (size_t i = 0; i < tasks.size(); ++i) {
      log().Debug("spawning parallel task", {{"index", i}, {"toolName", tasks[i]->ToolName}});
      // The lambda refers to locals of this function, so the group must be waited for before they
      // go; i is copied because the loop changes it. A failed task still returns Ok, since its
      // failure is in its slot.
      workers.Go([&, i](std::stop_token) -> Status {
        log().Debug("parallel task started", {{"index", i}, {"toolName", tasks[i]->ToolName}});
        results[i] = runner.Run(stop, *tasks[i]);
        log().Debug(
            "parallel task completed",
            {{"index", i}, {"toolName", tasks[i]->ToolName}, {"success", results[i].Success}});
        return Ok();
      });
    }
    (void)workers.Wait();
  }
  log().Debug("executeTasksParallel completed", {{"taskCount", tasks.size()}});
  return results;
}

}  // namespace quillmere::tooling

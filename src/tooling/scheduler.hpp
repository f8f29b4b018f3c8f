#pragma once
// Runs an ExecutionPlan: priority groups in order, non-conflicting tasks of
// a group in parallel, stopping after a failed group when fail-fast is on
// and starting nothing once a stop is requested. Each task goes to the
// TaskRunner.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "tooling/task_runner.hpp"
#include "tooling/types.hpp"

namespace quillmere::tooling {

struct GroupExecutionResult {
  int64_t Priority = 0;
  std::vector<ExecutionResult> Results;
  bool Success = true;
  int64_t WallClockDuration = 0;  // whole milliseconds; 0 when cut short
};

using ResultCallback = std::function<void(const ExecutionResult&)>;

class Executor {
 public:
  Executor(std::string rootPath, std::string cwdPath, bool dryRun, bool failFast,
           const AppManager* appManager, ResultCache* cache, Seams seams = {});

  void SetResultCallback(ResultCallback cb) { resultCallback = std::move(cb); }

  // Runs the plan. `results` receives the group results so far even when
  // fail-fast stops the plan with "group with priority N failed".
  Status Execute(std::stop_token stop, const ExecutionPlan& plan,
                 std::vector<GroupExecutionResult>& results);

  GroupExecutionResult executeGroup(std::stop_token stop, const TaskGroup& group);
  std::vector<ExecutionResult> executeTasksParallel(std::stop_token stop,
                                                    const std::vector<const Task*>& tasks);
  ExecutionResult executeTask(std::stop_token stop, const Task& task) {
    return runner.Run(stop, task);
  }

 private:
  TaskRunner runner;
  bool failFast;
  const Clock& clock;
  ResultCallback resultCallback;
};

}  // namespace quillmere::tooling

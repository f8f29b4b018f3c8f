#pragma once
// The run report: results grouped by tool, failed-run blocks, the summary,
// and coarse progress lines for CI.
#include <cstdint>
#include <string>
#include <vector>

#include "tooling/scheduler.hpp"

namespace quillmere::runner {

struct executionInstance {
  tooling::ExecutionResult result;
  std::string relativeDir;
};

struct toolExecutionGroup {
  std::string toolName;
  int totalRuns = 0;
  int failedRuns = 0;
  int64_t totalTime = 0;  // milliseconds
  std::vector<executionInstance> executions;
};

// Results per tool, sorted by tool name.
std::vector<toolExecutionGroup> groupResultsByTool(
    const std::vector<tooling::GroupExecutionResult>& groupResults);

// Each writer appends its lines to `out`; the print functions write them to stdout.
void formatGroupedResults(std::string& out, const std::vector<toolExecutionGroup>& groups);
void formatFailedExecution(std::string& out, int runNum, const executionInstance& exec);
// The planned tools (in the order given) of which no task started: fail-fast
// stopped the run before them.
std::vector<std::string> toolsNotRun(const std::vector<std::string>& planned,
                                     const std::vector<toolExecutionGroup>& groups);
// `notRun` tools count among the tools and are named in the parenthesis.
void formatOverallSummary(std::string& out, const std::vector<toolExecutionGroup>& groups,
                          int64_t wallClockMs, int64_t cpuMs, size_t notRun = 0);
// The grouped results, the tools not run and the summary, in one write.
void printReport(const std::vector<toolExecutionGroup>& groups,
                 const std::vector<std::string>& notRun, int64_t wallClockMs, int64_t cpuMs);

// "99ms", "0.10s (100ms)", "1m1.50s (61500ms)".
std::string formatDuration(int64_t ms);

// Prints progress at every 25% step and at the end; serialised process-wide.
void updateCIProgress(int completed, int total);
// For tests: the same, appending to `out`, with explicit state.
void updateCIProgressTo(std::string& out, int& lastPercent, int completed, int total);
bool isCI();

}  // namespace quillmere::runner

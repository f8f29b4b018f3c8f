/*
 * Pins the text of the run report byte for byte: durations, results grouped by tool, details of
 * failed runs, the closing summary and progress lines for CI. Results go through
 * groupResultsByTool first, and the formatters then append to a string the caller owns, which is
 * why tests clear it between calls. Times are whole milliseconds.
 */
#include "runner/report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere::runner {
namespace {

// Command, Output, ExitCode and Err keep their defaults; a test that needs them sets them
// afterwards.
tooling::ExecutionResult result(const std::string& tool, bool ok, int64_t ms,
                                const std::string& dir = "") {
  tooling::ExecutionResult r;
  r.ToolName = tool;
  r.Success = ok;
  r.Duration = ms;
  r.RelativeDir = dir;
  return r;
}

// Below 100 ms the plain count is enough; from 100 on, seconds come first with the count in
// brackets. 61500 ms is one minute and 1.50 s.
TEST(Report, FormatDuration) {
  EXPECT_EQ(formatDuration(99), "99ms");
  EXPECT_EQ(formatDuration(100), "0.10s (100ms)");
  EXPECT_EQ(formatDuration(61500), "1m1.50s (61500ms)");
  EXPECT_EQ(formatDuration(0), "0ms");
}

TEST(Report, GroupedResultsWithFailedRunBlocks) {
  std::vector<tooling::GroupExecutionResult> groups(2);
  // zeta runs in both groups and must be merged into one line: 10 + 150 = 160 ms over 2 runs, 80
  // on average. alpha comes first in the report although it is listed second here.
  groups[0].Results = {result("zeta", true, 10), result("alpha", true, 30)};
  auto bad = result("zeta", false, 150, "pkg/a");
  bad.ExitCode = 2;
  bad.Command = "lint-app --check pkg/a/x.go";
  // The blank lines at the end must not turn into empty │ rows.
  bad.Output = "line one\nline two\n\n";
  // This is zeta's second run, yet the report calls it Run #1.
  groups[1].Results = {bad};
  auto tools = groupResultsByTool(groups);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].toolName, "alpha");
  std::string out;
  formatGroupedResults(out, tools);
  EXPECT_EQ(out,
            "\n✅ alpha (1 run, 30ms, avg: 30ms)\n"
            "❌ zeta (2 runs, 0.16s (160ms), avg: 80ms) - 1 failed\n\n"
            "  ❌ Run #1 [pkg/a] (0.15s (150ms))\n"
            "     Exit code: 2\n"
            "     Command: lint-app --check pkg/a/x.go\n"
            "     \n     Output:\n"
            "     │ line one\n"
            "     │ line two\n"
            "\n");
}

TEST(Report, CommandCutAtTheDisplayLimit) {
  executionInstance e{result("t", false, 1), ""};
  // Exactly at the default limit of 120, so it is shown whole. One more character cuts it to 117
  // plus three dots, which is 120 again.
  e.result.Command = std::string(120, 'c');
  std::string out;
  formatFailedExecution(out, 1, e);
  EXPECT_NE(out.find("Command: " + std::string(120, 'c') + "\n"), std::string::npos);
  e.result.Command += "d";
  out.clear();
  formatFailedExecution(out, 1, e);
  EXPECT_NE(out.find("Command: " + std::string(117, 'c') + "...\n"), std::string::npos);
  ::setenv("QUILLMERE_MAX_ERROR_CMD_DISPLAY", "2", 1);
  out.clear();
  formatFailedExecution(out, 1, e);
  ::unsetenv("QUILLMERE_MAX_ERROR_CMD_DISPLAY");
  // A limit of 2 is shorter than the dots themselves: no character of the command is kept and the
  // dots still appear whole. The variable takes effect after earlier calls, so it is read anew.
  EXPECT_NE(out.find("Command: ...\n"), std::string::npos);
}

// The error is shown only where no exit status explains the failure.
TEST(Report, ErrorOfARunThatNeverStartedOrWasKilled) {
  // An empty command stands for a run that never started, -1 for one that was killed, and 2 for a
  // tool that exited by itself, where the status says enough.
  struct Row {
    std::string command;
    int exitCode;
    bool shown;
  } rows[] = {{"", 0, true}, {"tool x", -1, true}, {"tool x", 2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + std::to_string(row.exitCode));
    executionInstance e{result("t", false, 1), ""};
    e.result.Command = row.command;
    e.result.ExitCode = row.exitCode;
    e.result.Err = Error("failed to get command info: app 'x' not found in registry");
    std::string out;
    formatFailedExecution(out, 1, e);
    EXPECT_EQ(out.find("     Error: failed to get command info: app 'x' not found in registry\n") !=
                  std::string::npos,
              row.shown)
        << out;
  }
}

TEST(Report, Summary) {
  std::vector<tooling::GroupExecutionResult> groups(1);
  // One failed run makes b a failed tool although its other run passed, hence 1 succeeded and 1
  // failed out of 3 runs.
  groups[0].Results = {result("a", true, 40), result("b", false, 60), result("b", true, 10)};
  auto tools = groupResultsByTool(groups);
  std::string out;
  formatOverallSummary(out, tools, 110, 110);
  std::string rule;
  // The rule character takes several bytes in UTF-8, so the string constructor that repeats a char
  // cannot build it.
  for (int i = 0; i < 61; ++i) rule += "─";
  EXPECT_EQ(out, "\n" + rule +
                     "\n📊 Summary: 2 tools (1 succeeded, 1 failed), 3 runs, 0.11s (110ms)\n" +
                     rule + "\n");
  out.clear();
  // The elapsed time of 70 ms now differs from the 110 ms summed over the runs, so the sum is
  // added as CPU time; when they were equal it was left out.
  formatOverallSummary(out, tools, 70, 110);
  EXPECT_NE(out.find(", 3 runs, 70ms (CPU: 0.11s (110ms))\n"), std::string::npos);
}

TEST(Report, CIProgressSteps) {
  struct Row {
    int total;
    std::vector<int> shownPercents;
  } rows[] = {{4, {25, 50, 75, 100}}, {3, {33, 66, 100}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    std::string out;
    // Carried from call to call within one run of tasks, and started again for the next total.
    int last = 0;
    for (int c = 1; c <= r.total; ++c) updateCIProgressTo(out, last, c, r.total);
    std::string want;
    int completed = 0;
    // Percentages are rounded down: 2 of 3 tasks give 66, not 67.
    for (int p : r.shownPercents)
      want += "⏳ Progress: " + std::to_string(++completed) + "/" + std::to_string(r.total) +
              " tasks completed (" + std::to_string(p) + "%)\n";
    want += "✅ All tasks completed!\n\n";
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace quillmere::runner

/*
 * Turns the results of finished task groups into the text a user reads. Results are folded into
 * one record per tool, planned tools without such a record are listed as not run, and the format
 * functions append everything to a string owned by the caller, so the whole report goes out in a
 * single write. Durations are integer milliseconds until they are printed. CI progress is separate
 * from the report: it keeps the last printed percentage between calls, guarded by a mutex.
 */
#include "runner/report.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/output.hpp"
#include "base/strings.hpp"
#include "env/settings.hpp"

namespace quillmere::runner {

namespace {

// Appended as a string because the dash takes several bytes in UTF-8: 61 counts the dashes shown,
// not the length of the result.
std::string rule() {
  std::string s;
  for (int i = 0; i < 61; ++i) s += "─";
  return s;
}

}  // namespace

std::string formatDuration(int64_t ms) {
  if (ms < 100) return fmt::format("{}ms", ms);
  double seconds = static_cast<double>(ms) / 1000.0;
  if (seconds < 60) return fmt::format("{:.2f}s ({}ms)", seconds, ms);
  // The cast drops the fraction, so 125000 ms is 125 s, then 2 whole minutes with 5 s left:
  // "2m5.00s (125000ms)".
  auto minutes = static_cast<int64_t>(seconds / 60);
  double rest = seconds - static_cast<double>(minutes) * 60;
  return fmt::format("{}m{:.2f}s ({}ms)", minutes, rest, ms);
}

std::vector<toolExecutionGroup> groupResultsByTool(
    const std::vector<tooling::GroupExecutionResult>& groupResults) {
  // The map's key order is what sorts the report by tool; an unordered container would let the
  // order vary. A tool's first result creates its record with all counters at zero.
  std::map<std::string, toolExecutionGroup> byTool;
  for (const auto& g : groupResults) {
    for (const auto& r : g.Results) {
      auto& tg = byTool[r.ToolName];
      tg.toolName = r.ToolName;
      ++tg.totalRuns;
      tg.totalTime += r.Duration;
      if (!r.Success) ++tg.failedRuns;
      tg.executions.push_back({r, r.RelativeDir});
    }
  }
  std::vector<toolExecutionGroup> out;
  // Bound by non-const reference so that the move really moves the stored executions; the map is
  // not read again.
  for (auto& [_, tg] : byTool) out.push_back(std::move(tg));
  return out;
}

// `runNum` counts the failures shown, not the tool's runs: if the second and third of three runs
// fail, they appear as #1 and #2.
void formatFailedExecution(std::string& out, int runNum, const executionInstance& exec) {
  const auto& r = exec.result;
  std::string dir = exec.relativeDir.empty() ? "" : " [" + exec.relativeDir + "]";
  out += fmt::format("  ❌ Run #{}{} ({})\n", runNum, dir, formatDuration(r.Duration));
  out += fmt::format("     Exit code: {}\n", r.ExitCode);
  if (!r.Command.empty()) {
    std::string cmd = r.Command;
    // The dots count towards the limit: with a limit of 10, a longer command keeps its first 7
    // bytes plus "...".
    size_t limit = static_cast<size_t>(env::GetMaxErrorCommandDisplay());
    if (cmd.size() > limit) {
      // A limit below the three dots still prints the dots alone.
      cmd = (limit > 3 ? cmd.substr(0, limit - 3) : std::string()) + "...";
    }
    out += "     Command: " + cmd + "\n";
  }
  // A tool that never started (no app, no binary) or ended by a signal has
  // no exit status to explain it: the error is the only reason there is.
  // Several failed chunks each have their own status: the error lists them.
  if (r.Err && (r.Command.empty() || r.ExitCode == -1 || r.ShowError))
    out += "     Error: " + r.Err->message() + "\n";
  if (!r.Output.empty()) {
    out += "     \n     Output:\n";
    // Line by line in place: a tool's output may be hundreds of megabytes.
    std::string_view text = r.Output;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // An empty line inside the output keeps its bar: "a\n\nb" starts lines at 0, 2 and 3. The last
    // line has no newline after it, which ends the loop. Output made only of newlines has been
    // trimmed to nothing and still prints one bare bar.
    for (size_t start = 0;;) {
      size_t end = text.find('\n', start);
      out += "     │ ";
      out += text.substr(start, end == std::string_view::npos ? end : end - start);
      out += '\n';
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  out += "\n";
}

void formatGroupedResults(std::string& out, const std::vector<toolExecutionGroup>& groups) {
  out += "\n";
  for (const auto& g : groups) {
    int64_t avg = g.totalRuns > 0 ? g.totalTime / g.totalRuns : g.totalTime;
    // Written without a line end, because the failure count may still follow on the same line. A
    // tool without failures gets this line alone; its output is not shown.
    out += fmt::format("{} {} ({} {}, {}, avg: {})", g.failedRuns == 0 ? "✅" : "❌", g.toolName,
                       g.totalRuns, g.totalRuns < 2 ? "run" : "runs", formatDuration(g.totalTime),
                       formatDuration(avg));
    if (g.failedRuns > 0) {
      out += fmt::format(" - {} failed\n\n", g.failedRuns);
      int n = 0;
      for (const auto& e : g.executions)
        if (!e.result.Success) formatFailedExecution(out, ++n, e);
    } else {
      out += "\n";
    }
  }
}

std::vector<std::string> toolsNotRun(const std::vector<std::string>& planned,
                                     const std::vector<toolExecutionGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& name : planned) {
    // One result is enough to count as run, even a failed one. Planned names are walked in their
    // own order, so the result keeps it.
    bool ran = std::any_of(groups.begin(), groups.end(),
                           [&](const toolExecutionGroup& g) { return g.toolName == name; });
    if (!ran) out.push_back(name);
  }
  return out;
}

void formatOverallSummary(std::string& out, const std::vector<toolExecutionGroup>& groups,
                          int64_t wallClockMs, int64_t cpuMs, size_t notRun) {
  int runs = 0, failedTools = 0;
  for (const auto& g : groups) {
    runs += g.totalRuns;
    if (g.failedRuns > 0) ++failedTools;
  }
  out += "\n" + rule() + "\n";
  // With 5 tools that ran, 1 of them failing, and 2 not run, this gives "7 tools (4 succeeded, 1
  // failed, 2 not run)".
  out += fmt::format("📊 Summary: {} tools", groups.size() + notRun);
  if (failedTools > 0 || notRun > 0) {
    out += fmt::format(" ({} succeeded, {} failed", static_cast<int>(groups.size()) - failedTools,
                       failedTools);
    if (notRun > 0) out += fmt::format(", {} not run", notRun);
    out += ")";
  }
  out += fmt::format(", {} runs, {}", runs, formatDuration(wallClockMs));
  // Run passes the sum of all task durations as `cpuMs`, so tasks running side by side can push it
  // above the wall clock.
  if (cpuMs != wallClockMs) out += fmt::format(" (CPU: {})", formatDuration(cpuMs));
  out += "\n" + rule() + "\n";
}

void printReport(const std::vector<toolExecutionGroup>& groups,
                 const std::vector<std::string>& notRun, int64_t wallClockMs, int64_t cpuMs) {
  std::string out;
  formatGroupedResults(out, groups);
  for (const auto& name : notRun) out += "⏭️  " + name + " (not run)\n";
  formatOverallSummary(out, groups, wallClockMs, cpuMs, notRun.size());
  output::Say(out);
}

void updateCIProgressTo(std::string& out, int& lastPercent, int completed, int total) {
  int percent = total > 0 ? completed * 100 / total : 0;
  // The step is measured from the last printed percentage, not from fixed quarters. With 10 tasks,
  // lines appear at 3 (30%), 6 (60%), 9 (90%) and 10, the last because completion prints
  // regardless of the step.
  if (percent >= lastPercent + 25 || completed == total) {
    out += fmt::format("⏳ Progress: {}/{} tasks completed ({}%)\n", completed, total, percent);
    lastPercent = percent;
  }
  if (completed == total) out += "✅ All tasks completed!\n\n";
}

void updateCIProgress(int completed, int total) {
  static std::mutex progressMu;
  static int lastCIProgressPercent = 0;
  // Held until the text is written, so lines from several threads cannot overtake each other.
  std::lock_guard lock(progressMu);
  std::string out;
  updateCIProgressTo(out, lastCIProgressPercent, completed, total);
  if (!out.empty()) output::Say(out);
}

bool isCI() { return env::Get("CI") == "true"; }

}  // namespace quillmere::runner

/*
 * These tests run the executor on hand-made plans, with a fake launcher in place of processes and
 * a clock that moves only when told to. The executor takes priority groups in order and splits
 * each one by overlapping globs into parallel groups that run one after another. The launcher's
 * respond function plays the program: it picks the exit code, advances the clock or requests a
 * stop. The tests then check the results, the programs started and the error returned.
 */
#include "tooling/scheduler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "fakes.hpp"

namespace quillmere::tooling {
namespace {

using fakes::MakeTask;

// A batch task over one file whose globs are its own: tasks made with
// different `glob`s share a parallel group.
Task batch(const std::string& tool, const std::string& glob) {
  return MakeTask(tool, "batch", {"{files}"}, std::vector<std::string>{"/r/f"}, {glob});
}

// Sets the worker limit for one test. The destructor removes the variable rather than restoring an
// earlier value. Declare it first, so that the limit is in place before the executor exists and
// until after it is gone.
struct Workers {
  explicit Workers(const char* n) { ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", n, 1); }
  ~Workers() { ::unsetenv("QUILLMERE_MAX_PARALLEL_WORKERS"); }
};

TEST(Scheduler, FailFastLetsTheParallelGroupFinishAndStopsLaterGroups) {
  fakes::Apps apps;
  fakes::Launcher launcher;
  launcher.respond = [](const process::Options& o) {
    return fakes::Launcher::Echo(o, o.argv[0] == "A" ? 1 : 0);
  };
  fakes::ManualClock clock;
  Executor ex("/r", "/r", false, true, &apps, nullptr, {launcher, clock});
  std::vector<std::string> order;
  // The vector has no lock, so this relies on the executor making its callbacks one at a time,
  // even when tasks run in parallel.
  ex.SetResultCallback([&](const ExecutionResult& r) { order.push_back(r.ToolName); });
  ExecutionPlan plan;
  // B shares A's files, so it waits for a parallel group of its own.
  plan.Groups.push_back({0, {batch("A", "**/*.ts"), batch("B", "**/*.ts"), batch("C", "**/*.md")}});
  plan.Groups.push_back({10, {batch("D", "**/*")}});
  std::vector<GroupExecutionResult> results;
  auto st = ex.Execute({}, plan, results);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "group with priority 0 failed");
  // The results are filled in even when Execute fails: the failed group is there, and the group
  // with priority 10, which never began, has no entry.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(results[0].Success);
  EXPECT_EQ(results[0].WallClockDuration, 0);
  // Results follow the order of the plan, so index 1 is C. B was never started and leaves no gap.
  // The fake echoes its arguments, here /r/f relative to /r.
  EXPECT_EQ(results[0].Results[1].Output, "f\n");
  auto started = launcher.Programs();
  // A and C may start in either order, so the names are sorted before they are compared.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"A", "C"}));
}

TEST(Scheduler, WorkerLimitOneKeepsResultOrderAndNoFailFastRunsEverything) {
  Workers one("1");
  fakes::Apps apps;
  fakes::Launcher launcher;
  fakes::ManualClock clock;
  launcher.respond = [&](const process::Options& o) {
    clock.Advance(o.argv[0] == "a" ? 100 : 10);
    return fakes::Launcher::Echo(o, o.argv[0] == "x" ? 2 : 0);
  };
  Executor ex("/r", "/r", false, false, &apps, nullptr, {launcher, clock});
  ExecutionPlan plan;
  TaskGroup g{5, {}};
  // Every task gets a glob of its own, so all five share one parallel group and nothing but the
  // worker limit puts them in sequence.
  for (auto* n : {"a", "x", "b", "c", "d"}) g.Tasks.push_back(batch(n, std::string("*.") + n));
  plan.Groups.push_back(g);
  plan.Groups.push_back({6, {batch("a", "**/*")}});
  std::vector<GroupExecutionResult> results;
  // Without fail-fast a failed task doesn't make Execute fail. The exit status 2 of x shows only
  // in the Success flag of its group, so callers have to look there.
  EXPECT_TRUE(ex.Execute({}, plan, results));
  ASSERT_EQ(results.size(), 2u);
  std::vector<std::string> names;
  for (auto& r : results[0].Results) names.push_back(r.ToolName);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "x", "b", "c", "d"}));
  EXPECT_EQ(launcher.Programs(), (std::vector<std::string>{"a", "x", "b", "c", "d", "a"}));
  EXPECT_FALSE(results[0].Success);
  EXPECT_TRUE(results[1].Success);
  // One worker: the group's wall clock is the sum of its tasks.
  EXPECT_EQ(results[0].Results[0].Duration, 100);
  EXPECT_EQ(results[0].Results[1].Duration, 10);
  // 100 for a, plus 10 each for x, b, c and d.
  EXPECT_EQ(results[0].WallClockDuration, 140);
  EXPECT_EQ(results[1].WallClockDuration, 100);
}

TEST(Scheduler, TasksOfAParallelGroupRunTogetherUpToTheWorkerLimit) {
  Workers two("2");
  fakes::Apps apps;
  fakes::Launcher launcher;
  fakes::ManualClock clock;
  // The launcher's function is called from several worker threads here, so the counters need a
  // lock.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, arrived = 0;
  launcher.respond = [&](const process::Options& o) {
    std::unique_lock l(mu);
    peak = std::max(peak, ++running);
    // The first two wait for each other: they only meet if they run at once.
    // The deadline keeps a broken scheduler from hanging the suite.
    if (++arrived <= 2) {
      cv.notify_all();
      // Waiting releases the mutex, which is what lets the second task come in and raise the peak
      // to 2. If tasks ran one by one, the first would time out and the peak would stay at 1.
      cv.wait_for(l, std::chrono::seconds(30), [&] { return arrived >= 2; });
    }
    --running;
    return fakes::Launcher::Echo(o, 0);
  };
  Executor ex("/r", "/r", false, true, &apps, nullptr, {launcher, clock});
  ExecutionPlan plan;
  plan.Groups.push_back(
      {0, {batch("a", "*.a"), batch("b", "*.b"), batch("c", "*.c"), batch("d", "*.d")}});
  std::vector<GroupExecutionResult> results;
  ASSERT_TRUE(ex.Execute({}, plan, results));
  EXPECT_EQ(peak, 2);
  ASSERT_EQ(results[0].Results.size(), 4u);
  EXPECT_EQ(results[0].Results[3].ToolName, "d");
}

TEST(Scheduler, AStopStartsNothingMore) {
  fakes::Apps apps;
  fakes::Launcher launcher;
  fakes::ManualClock clock;
  std::stop_source stop;
  // The stop arrives while the first process is running. That process still ends normally, with
  // exit code 0.
  launcher.respond = [&](const process::Options& o) {
    stop.request_stop();
    return fakes::Launcher::Echo(o, 0);
  };
  Executor ex("/r", "/r", false, true, &apps, nullptr, {launcher, clock});
  ExecutionPlan plan;
  plan.Groups.push_back(
      {0,
       {MakeTask("a", "per-file", {"{file}"}, std::vector<std::string>{"/r/1", "/r/2"}, {"*"}),
        batch("b", "*")}});
  plan.Groups.push_back({1, {batch("c", "*")}});
  std::vector<GroupExecutionResult> results;
  auto st = ex.Execute(stop.get_token(), plan, results);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::Canceled);
  EXPECT_EQ(launcher.Programs(), (std::vector<std::string>{"a"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Success);
  ASSERT_EQ(results[0].Results.size(), 1u);
  // The task counts as interrupted although its one process succeeded, because its second file was
  // not handled. b has no result at all.
  EXPECT_EQ(results[0].Results[0].Err->message(), "interrupted");
}

TEST(Scheduler, EmptyPlan) {
  // Null apps and cache will do here, because an empty plan has no task that would look anything
  // up.
  Executor ex("/", "/", false, true, nullptr, nullptr);
  std::vector<GroupExecutionResult> results;
  EXPECT_TRUE(ex.Execute({}, ExecutionPlan{}, results));
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace quillmere::tooling

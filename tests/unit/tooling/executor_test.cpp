/*
 * Runs the executor against real shell processes, with fakes for the app registry and the result
 * cache. A task names an app, the registry turns it into a command, and the executor skips cached
 * files, expands the arguments, picks the working directory and runs the command per file, in
 * batches or once for the project. The later tests run whole plans, where groups follow one
 * another and tasks that do not conflict run side by side. Some tests set environment variables
 * for the whole process and unset them again.
 */
#include "tooling/executor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/strings.hpp"
#include "support/support.hpp"

namespace quillmere::tooling {
namespace {

// Every app is a shell command: "sh" apps run /bin/sh -c SCRIPT with the
// task's arguments as $1...; anything else is the program of that name.
class FakeApps : public AppManager {
 public:
  std::map<std::string, CommandInfo> apps;
  Result<std::string> GetBinaryPath(const std::string& name) const override { return name; }
  Result<CommandInfo> GetCommandInfo(const std::string& name) const override {
    auto it = apps.find(name);
    // Unknown names fail, which the "nope" task relies on to reach the error path before any
    // process starts.
    if (it == apps.end()) return Fail("app not found: " + name);
    return it->second;
  }
};

// Skips the files listed in `cached` and keeps a log of what the executor reports. The lock is
// there because tasks and chunks can run in parallel and reach the same cache.
class FakeCache : public ResultCache {
 public:
  std::set<std::string> cached;  // "tool|file"
  std::vector<std::string> recorded;
  int saves = 0;
  std::mutex mu;
  bool ShouldRun(const std::string& file, const std::string& tool, const std::string&,
                 bool enabled) override {
    std::lock_guard l(mu);
    // With caching disabled for a call, the file runs even if it is listed as cached.
    return !enabled || !cached.count(tool + "|" + file);
  }
  std::optional<cache::FileIdentity> Identify(const std::string& file) override {
    // The identity carries just the file name and reads no shared state, so it needs no lock.
    return cache::FileIdentity{{}, file, false};
  }
  Status AfterLint(const std::string& file, const std::string& tool, bool,
                   const cache::FileIdentity&) override {
    std::lock_guard l(mu);
    // The prefix tells lint from fix records, so a test can see which of the two calls the
    // executor chose.
    recorded.push_back("lint:" + tool + "|" + file);
    return Ok();
  }
  Status AfterFix(const std::string& file, const std::string& tool, bool) override {
    std::lock_guard l(mu);
    recorded.push_back("fix:" + tool + "|" + file);
    return Ok();
  }
  Status Save() override {
    std::lock_guard l(mu);
    ++saves;
    return Ok();
  }
  int mayChange = 0;  // processes announced before they started
  void FilesMayChange() override {
    std::lock_guard l(mu);
    ++mayChange;
  }
};

CommandInfo shellApp(const std::string& script) {
  // The "sh" after the script becomes $0; without it the first task argument would be taken as $0
  // and be missing from "$@".
  return {"shell", "/bin/sh", {"-c", script, "sh"}, {}};
}

// Builds a lint task; tests that need a fix overwrite Operation afterwards. Absent `files` is
// different from an empty list and is what the whole-project tasks here use.
Task makeTask(const std::string& tool, const std::string& mode, std::vector<std::string> args,
              std::optional<std::vector<std::string>> files,
              std::vector<std::string> globs = {"**/*"}) {
  Task t;
  t.ToolName = tool;
  t.Operation = "lint";
  t.OpConfig.Command = tool;
  t.OpConfig.Mode = mode;
  t.OpConfig.Args = std::move(args);
  t.OpConfig.Globs = std::move(globs);
  t.Files = std::move(files);
  return t;
}

TEST(Placeholders, ExpansionRules) {
  // The first two arguments are the values for "{root}" and "{cwd}". Expansion needs neither the
  // apps nor the cache, so both may be null.
  Executor ex("/repo", "/repo/sub", false, true, nullptr, nullptr);
  struct Row {
    std::vector<std::string> args;
    std::string file;
    std::vector<std::string> files;
    std::vector<std::string> want;
  } rows[] = {
      {{"--fix", "{files}"}, "", {"a.ts", "b.ts"}, {"--fix", "a.ts", "b.ts"}},
      {{"--files={files}"}, "", {"a.ts", "b.ts"}, {"--files=a.ts b.ts"}},
      {{"{file}"}, "", {"a.ts"}, {"{file}"}},
      {{"{files}"}, "", {}, {}},
      {{"{file}", "--all={files}"}, "x.ts", {"x.ts", "y.ts"}, {"x.ts", "--all=x.ts y.ts"}},
      {{"{root}/cfg", "--cwd={cwd}", "{file}:{root}"},
       "f.go",
       {},
       {"/repo/cfg", "--cwd=/repo/sub", "f.go:/repo"}},
      {{"{files}"}, "", {"{root}"}, {"{root}"}},
  };
  // Expansion is one pass over the original argument: the last row's file is itself named "{root}"
  // and must come out unchanged.
  for (const auto& r : rows) {
    SCOPED_TRACE(strings::Join(r.args, " "));
    EXPECT_EQ(ex.replacePlaceholders(r.args, r.file, r.files), r.want);
  }
}

TEST(Chunking, StaysWithinTheLimit) {
  ::setenv("QUILLMERE_MAX_CMD_LENGTH", "30", 1);
  Executor ex("/r", "/r", false, true, nullptr, nullptr);
  // The command string without "{files}" is "tool123456789012345 ": a base of 20.
  // Files of 4 bytes: 20+5+5 = 30 stays within the limit, a third would reach 35.
  CommandInfo info{"binary", "tool123456789012345", {}, {}};
  auto chunks =
      ex.chunkFilesByCommandLength({"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {"{files}"}, info);
  // Two files fit in a chunk, so five files split as 2, 2 and 1.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(chunks[2], (std::vector<std::string>{"eeee"}));
  // A name too long for any chunk still gets its own, since dropping it would leave the file
  // unprocessed: {"a"}, {40 x's}, {"b"}.
  auto huge = ex.chunkFilesByCommandLength({"a", std::string(40, 'x'), "b"}, {"{files}"}, info);
  EXPECT_EQ(huge.size(), 3u);
  EXPECT_TRUE(ex.chunkFilesByCommandLength({}, {"{files}"}, info).empty());
  ::unsetenv("QUILLMERE_MAX_CMD_LENGTH");
}

TEST(TaskRunner, PerFileFailFastStopsAndRecordsTheProcessedFiles) {
  testing::TempDir dir;
  FakeApps apps;
  // The script fails with 7 only for names ending in "b.txt", the second of three files, so there
  // is one file before the failure and one after it.
  apps.apps["t"] = shellApp("echo run $1; case $1 in *b.txt) exit 7;; esac");
  FakeCache cache;
  Executor ex(dir.path(), dir.path(), false, true, &apps, &cache);
  std::vector<std::string> files{dir.Sub("a.txt"), dir.Sub("b.txt"), dir.Sub("c.txt")};
  auto r = ex.executeTask({}, makeTask("t", "per-file", {"{file}"}, files));
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, 7);
  // Each run's output ends in its own newline and the runs are joined with one more, hence the
  // blank line. Nothing from c.txt appears, because fail-fast stopped the loop.
  EXPECT_EQ(r.Output, "run " + files[0] + "\n\nrun " + files[1] + "\n");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(),
            "failed to execute for file " + files[1] + " (exit code 7): exit status 7");
  // Only a.txt may be recorded: b.txt failed and c.txt was not run. The cache is still saved once,
  // so the good result before the failure is kept.
  EXPECT_EQ(cache.recorded, (std::vector<std::string>{"lint:t|" + files[0]}));
  EXPECT_EQ(cache.saves, 1);
  // The reported command is that of the file that failed, with the script quoted so that the line
  // can be pasted into a shell.
  EXPECT_EQ(r.Command, "/bin/sh -c 'echo run $1; case $1 in *b.txt) exit 7;; esac' sh " + files[1]);
}

TEST(TaskRunner, BatchSkipsCachedFilesAndRunsRelativeToTheWorkingDir) {
  testing::TempDir dir;
  FakeApps apps;
  apps.apps["t"] = shellApp("pwd; echo \"$@\"");
  FakeCache cache;
  // Cache keys are built from the absolute path, although the command later gets paths relative to
  // the working directory.
  cache.cached.insert("t|" + dir.Sub("sub/a.txt"));
  Executor ex(dir.path(), dir.path(), false, true, &apps, &cache);
  auto t = makeTask("t", "batch", {"--x", "{files}"},
                    std::vector<std::string>{dir.Sub("sub/a.txt"), dir.Sub("b.txt")});
  t.Operation = "fix";
  auto r = ex.executeTask({}, t);
  EXPECT_TRUE(r.Success) << r.Output;
  // The first line is the directory the process ran in, the second its arguments: a.txt is left
  // out as cached and b.txt is passed relative to that directory.
  EXPECT_EQ(r.Output, dir.path() + "\n--x b.txt\n");
  EXPECT_EQ(r.RelativeDir, "");
  EXPECT_EQ(cache.recorded, (std::vector<std::string>{"fix:t|" + dir.Sub("b.txt")}));
  // The cache heard that files may change before the fix ran.
  EXPECT_EQ(cache.mayChange, 1);

  // Everything cached: no process, success, nothing announced.
  cache.cached.insert("t|" + dir.Sub("b.txt"));
  auto none = ex.executeTask({}, t);
  EXPECT_TRUE(none.Success);
  // An empty command is the sign that nothing was run; the announcement count must stay at 1 for
  // the same reason.
  EXPECT_EQ(none.Command, "");
  EXPECT_EQ(cache.mayChange, 1);
}

TEST(TaskRunner, ParallelChunksJoinOutputsAndErrors) {
  ::setenv("QUILLMERE_MAX_CMD_LENGTH", "60", 1);
  testing::TempDir dir;
  FakeApps apps;
  // The script has 44 characters; with "/bin/sh -c " and " sh " around it the command reaches 59
  // before quoting. Any file name then passes the limit of 60, so each of the four files gets a
  // chunk of its own.
  apps.apps["t"] = shellApp("echo \"$@\"; case \"$*\" in *bad*) exit 3;; esac");
  Executor ex(dir.path(), dir.path(), false, true, &apps, nullptr);
  std::vector<std::string> files;
  for (auto* n : {"f1", "f2", "bad", "f4"}) files.push_back(dir.Sub(n));
  auto r = ex.executeTask({}, makeTask("t", "batch", {"{files}"}, files));
  ::unsetenv("QUILLMERE_MAX_CMD_LENGTH");
  EXPECT_FALSE(r.Success);
  // Outputs are joined in chunk order, whichever chunk ends first. Chunk 4 is present although
  // chunk 3 failed and fail-fast is on.
  EXPECT_EQ(r.Output,
            "=== Chunk 1/4 ===\nf1\n\n=== Chunk 2/4 ===\nf2\n\n=== Chunk 3/4 ===\nbad\n\n=== Chunk "
            "4/4 ===\nf4\n");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(
      r.Err->message(),
      "batch execution had 1 failures: [chunk 3: failed to execute (exit code 3): exit status 3]");
  // The report shows the failed chunk's own status and command, and the
  // error that lists every failed chunk.
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Command, "/bin/sh -c '" + apps.apps["t"].Args[1] + "' sh bad");
  EXPECT_TRUE(r.ShowError);
}

TEST(TaskRunner, WholeProjectWorkingDirsSignalsAndMissingPrograms) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Sub("p/q"));
  FakeApps apps;
  apps.apps["pwd"] = shellApp("pwd; echo \"[$*]\"");
  // The shell kills itself, so there is a signal to report and no exit status.
  apps.apps["killed"] = shellApp("kill -KILL $$");
  apps.apps["missing"] = {"binary", "quillmere-no-such-tool", {}, {}};
  // No "sh" is needed after this script because it reads only variables, no arguments.
  apps.apps["env"] = {"shell", "/bin/sh", {"-c", "echo $QM_A $QM_B"}, {{"QM_A", "from-config"}}};
  // The root and the current directory differ here, so the checks below can tell which of the two
  // was used.
  Executor ex(dir.path(), dir.Sub("p"), false, true, &apps, nullptr);

  auto t = makeTask("pwd", "whole-project", {"{files}", "{root}"}, std::nullopt);
  t.OpConfig.WorkingDirectory = "project-root";
  t.ProjectPath = dir.Sub("p/q");
  auto r = ex.executeTask({}, t);
  // "{files}" vanishes because the task has no file list, leaving one argument. "{root}" is the
  // executor's root, not the project directory the process runs in.
  EXPECT_EQ(r.Output, dir.Sub("p/q") + "\n[" + dir.path() + "]\n");
  // The relative directory is counted from the root; from the current directory "p" it would be
  // just "q".
  EXPECT_EQ(r.RelativeDir, "p/q");

  t.OpConfig.WorkingDirectory = "cwd";
  // The project path is still set on the task, but "cwd" takes the executor's current directory
  // instead.
  EXPECT_EQ(ex.executeTask({}, t).WorkingDir, dir.Sub("p"));
  auto fd =
      makeTask("pwd", "per-file", {}, std::vector<std::string>{dir.Sub("p/q/x"), dir.Sub("y")});
  fd.OpConfig.WorkingDirectory = "file-dir";
  // Both runs use the directory of the first file, p/q, even though the second file lies
  // elsewhere. The files need not exist, only the directory must.
  EXPECT_EQ(ex.executeTask({}, fd).Output, dir.Sub("p/q") + "\n[]\n\n" + dir.Sub("p/q") + "\n[]\n");

  auto k = ex.executeTask({}, makeTask("killed", "whole-project", {}, std::nullopt));
  // Death by signal has no exit status, so -1 stands in and the message names the signal.
  EXPECT_EQ(k.ExitCode, -1);
  EXPECT_EQ(k.Err->message(), "failed to execute (exit code -1): signal: killed");

  auto m = ex.executeTask({}, makeTask("missing", "whole-project", {}, std::nullopt));
  EXPECT_EQ(m.ExitCode, -1);
  EXPECT_FALSE(m.Success);

  ::setenv("QM_A", "inherited", 1);
  ::setenv("QM_B", "inherited-b", 1);
  // The configured QM_A wins over the inherited one, while QM_B, which is not configured, still
  // reaches the process.
  EXPECT_EQ(ex.executeTask({}, makeTask("env", "whole-project", {}, std::nullopt)).Output,
            "from-config inherited-b\n");

  auto bad = ex.executeTask({}, makeTask("nope", "batch", {}, std::vector<std::string>{"x"}));
  EXPECT_EQ(bad.Err->message(), "failed to get command info: app not found: nope");
  EXPECT_EQ(bad.ExitCode, -1) << "nothing started: no exit status to report";
  auto mode = ex.executeTask({}, makeTask("pwd", "sometimes", {}, std::nullopt));
  EXPECT_EQ(mode.Err->message(), "unknown execution mode: sometimes");
}

TEST(Scheduler, FailFastLetsTheParallelGroupFinishAndStopsLaterGroups) {
  testing::TempDir dir;
  FakeApps apps;
  apps.apps["A"] = shellApp("exit 1");
  apps.apps["B"] = shellApp("echo B");
  // The delay keeps C running well after A has failed, so its output proves that a running task is
  // allowed to finish. It also makes A end first, as the expected order needs.
  apps.apps["C"] = shellApp("sleep 0.2; echo C");
  Executor ex(dir.path(), dir.path(), false, true, &apps, nullptr);
  std::vector<std::string> order;
  ex.SetResultCallback([&](const ExecutionResult& r) { order.push_back(r.ToolName); });
  ExecutionPlan plan;
  plan.Groups.push_back({0,
                         {makeTask("A", "whole-project", {}, std::nullopt, {"**/*.ts"}),
                          makeTask("B", "batch", {}, std::vector<std::string>{"x"}, {"**/*.ts"}),
                          makeTask("C", "batch", {}, std::vector<std::string>{"y"}, {"**/*.md"})}});
  // A is turned into a batch task with a file, because a whole-project task without a project
  // directory would run alone and C could not run beside it.
  plan.Groups[0].Tasks[0].OpConfig.Mode = "batch";
  plan.Groups[0].Tasks[0].Files = std::vector<std::string>{"z"};
  plan.Groups.push_back({10, {makeTask("B", "whole-project", {}, std::nullopt)}});
  std::vector<GroupExecutionResult> results;
  auto st = ex.Execute({}, plan, results);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "group with priority 0 failed");
  // The group with priority 10 has no result at all, since the failure of the first ended the
  // plan.
  ASSERT_EQ(results.size(), 1u);
  // A and B share a glob and so cannot run together, while C joins A. A's failure then keeps B
  // from starting.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(results[0].Success);
  // A group stopped by fail-fast reports a wall clock time of zero.
  EXPECT_EQ(results[0].WallClockDuration, 0);
  // B left no gap: the results hold only the tasks that ran, so C is second although it is third
  // in the plan.
  EXPECT_EQ(results[0].Results[1].Output, "C\n");
}

TEST(Scheduler, WorkerLimitOneKeepsResultOrderAndNoFailFastRunsEverything) {
  ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", "1", 1);
  testing::TempDir dir;
  FakeApps apps;
  for (auto* n : {"a", "b", "c", "d"})
    apps.apps[n] = shellApp(std::string("echo ") + n + "; exit 0");
  apps.apps["x"] = shellApp("exit 2");
  // The fourth argument turns fail-fast off here; "x" fails in the middle and the tasks after it
  // must still run.
  Executor ex(dir.path(), dir.path(), false, false, &apps, nullptr);
  ExecutionPlan plan;
  TaskGroup g{5, {}};
  for (auto* n : {"a", "x", "b", "c", "d"})
    g.Tasks.push_back(
        makeTask(n, "batch", {}, std::vector<std::string>{"f"}, {std::string("*.") + n}));
  plan.Groups.push_back(g);
  plan.Groups.push_back({6, {makeTask("a", "batch", {}, std::vector<std::string>{"f"})}});
  std::vector<GroupExecutionResult> results;
  // Without fail-fast the plan as a whole succeeds; the failure shows only in the result of its
  // group.
  EXPECT_TRUE(ex.Execute({}, plan, results));
  ::unsetenv("QUILLMERE_MAX_PARALLEL_WORKERS");
  ASSERT_EQ(results.size(), 2u);
  std::vector<std::string> names;
  for (auto& r : results[0].Results) names.push_back(r.ToolName);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "x", "b", "c", "d"}));
  EXPECT_FALSE(results[0].Success);
  EXPECT_TRUE(results[1].Success);
  // Such short commands may take less than one unit of the clock, so zero is accepted.
  EXPECT_GT(results[0].WallClockDuration, -1);
}

TEST(Scheduler, EmptyPlan) {
  // With no groups the apps and the cache are not needed, so null is enough.
  Executor ex("/", "/", false, true, nullptr, nullptr);
  std::vector<GroupExecutionResult> results;
  EXPECT_TRUE(ex.Execute({}, ExecutionPlan{}, results));
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace quillmere::tooling

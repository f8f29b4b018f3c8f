/*
 * These tests check how one task becomes processes, and how their outputs, exit codes and errors
 * become a single result. A per-file task starts a process for each file, a batch task passes many
 * files at once and splits them when the command gets too long, and a whole-project task starts
 * one process. Most tests use fakes for the launcher, the cache and the clock. The last one goes
 * through the executor to real processes and needs /bin/sh.
 */
#include "tooling/task_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes.hpp"
#include "support/support.hpp"

namespace quillmere::tooling {
namespace {

using fakes::MakeTask;

TEST(TaskRunner, PerFileFailFastStopsAndRecordsTheProcessedFiles) {
  fakes::Apps apps;
  fakes::Cache cache;
  fakes::Launcher launcher;
  launcher.respond = [](const process::Options& o) {
    return fakes::Launcher::Echo(o, o.argv.back() == "/r/b.txt" ? 7 : 0);
  };
  fakes::ManualClock clock;
  TaskRunner runner("/r", "/r", false, true, &apps, &cache, {launcher, clock});
  auto r = runner.Run({}, MakeTask("t", "per-file", {"-x", "{file}"},
                                   std::vector<std::string>{"/r/a.txt", "/r/b.txt", "/r/c.txt"}));
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, 7);
  // Each echo ends in a newline and the outputs are joined with another, which gives the blank
  // line between them. c.txt is missing because fail-fast stops at b.txt.
  EXPECT_EQ(r.Output, "-x /r/a.txt\n\n-x /r/b.txt\n");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "failed to execute for file /r/b.txt (exit code 7): exit status 7");
  // Only a file that passed is recorded. Recording b.txt would make a later run skip a file that
  // still fails.
  EXPECT_EQ(cache.recorded, (std::vector<std::string>{"lint:t|/r/a.txt"}));
  EXPECT_EQ(cache.saves, 1);
  // The cache is told once before each of the two processes, but saved once for the whole run.
  EXPECT_EQ(cache.mayChange, 2);
  // The command shown is the one that failed, not the first one.
  EXPECT_EQ(r.Command, "t -x /r/b.txt");
  // Each tool runs in a process group of its own, in its working directory.
  ASSERT_EQ(launcher.launched.size(), 2u);
  EXPECT_TRUE(launcher.launched[0].ownGroup);
  EXPECT_EQ(launcher.launched[0].cwd, "/r");
}

TEST(TaskRunner, BatchSkipsCachedFilesAndRunsRelativeToTheWorkingDir) {
  fakes::Apps apps;
  fakes::Cache cache;
  fakes::Launcher launcher;
  fakes::ManualClock clock;
  cache.cached.insert("t|/r/sub/a.txt");
  TaskRunner runner("/r", "/r", false, true, &apps, &cache, {launcher, clock});
  auto t = MakeTask("t", "batch", {"--x", "{files}"},
                    std::vector<std::string>{"/r/sub/a.txt", "/r/b.txt", "/r/-c.txt"});
  t.Operation = "fix";
  auto r = runner.Run({}, t);
  EXPECT_TRUE(r.Success) << r.Output;
  // The cached a.txt is left out and the others are relative to the working directory. "-c.txt"
  // gets a leading "./", since a program would otherwise take it for an option.
  EXPECT_EQ(r.Output, "--x b.txt ./-c.txt\n");
  EXPECT_EQ(r.RelativeDir, "");
  // The cache is given full paths, not the shortened ones from the command line.
  EXPECT_EQ(cache.recorded, (std::vector<std::string>{"fix:t|/r/b.txt", "fix:t|/r/-c.txt"}));
  // The cache heard that files may change before the fix ran.
  EXPECT_EQ(cache.mayChange, 1);

  // Everything cached: no process, success, nothing announced.
  cache.cached.insert("t|/r/b.txt");
  cache.cached.insert("t|/r/-c.txt");
  auto none = runner.Run({}, t);
  EXPECT_TRUE(none.Success);
  // An empty command is how a result shows that no process was needed.
  EXPECT_EQ(none.Command, "");
  EXPECT_EQ(cache.mayChange, 1);
  EXPECT_EQ(launcher.launched.size(), 1u);
}

TEST(TaskRunner, ParallelChunksJoinOutputsAndErrors) {
  ::setenv("QUILLMERE_MAX_CMD_LENGTH", "7", 1);
  fakes::Apps apps;
  fakes::Launcher launcher;
  // Chunks may run at the same time, so this function works from its argument alone and touches no
  // shared state.
  launcher.respond = [](const process::Options& o) {
    return fakes::Launcher::Echo(o, o.argv.back() == "bad" ? 3 : 0);
  };
  fakes::ManualClock clock;
  TaskRunner runner("/r", "/r", false, true, &apps, nullptr, {launcher, clock});
  // The limit of 7 leaves room for one file per command: even "t f1 f2", which is 7 characters
  // long, gets split, so four files make four chunks.
  auto r = runner.Run({}, MakeTask("t", "batch", {"{files}"},
                                   std::vector<std::string>{"/r/f1", "/r/f2", "/r/bad", "/r/f4"}));
  ::unsetenv("QUILLMERE_MAX_CMD_LENGTH");
  EXPECT_FALSE(r.Success);
  // Outputs come in chunk order, whichever chunk ends first. The fourth chunk is there although
  // the third failed and fail-fast is on.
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
  EXPECT_EQ(r.Command, "t bad");
  EXPECT_TRUE(r.ShowError);
}

TEST(TaskRunner, DurationsComeFromTheClock) {
  fakes::Apps apps;
  fakes::Launcher launcher;
  fakes::ManualClock clock;
  launcher.respond = [&](const process::Options& o) {
    clock.Advance(o.argv.back() == "/r/slow" ? 900 : 40);
    return fakes::Launcher::Echo(o, 0);
  };
  TaskRunner runner("/r", "/r", false, true, &apps, nullptr, {launcher, clock});
  auto perFile =
      MakeTask("t", "per-file", {"{file}"}, std::vector<std::string>{"/r/a", "/r/slow", "/r/b"});
  // 40 + 900 + 40: the durations of the three processes add up.
  EXPECT_EQ(runner.Run({}, perFile).Duration, 980);
  // The command has no arguments, so the last element of argv is the program name itself, and the
  // clock moves by 40.
  EXPECT_EQ(runner.Run({}, MakeTask("t", "whole-project", {}, std::nullopt)).Duration, 40);
  // The third argument turns on the dry run. Nothing is launched, so the clock stands still and
  // the output lists the commands instead.
  auto dry = TaskRunner("/r", "/r", true, true, &apps, nullptr, {launcher, clock}).Run({}, perFile);
  EXPECT_EQ(dry.Duration, 0);
  EXPECT_EQ(dry.Output, "[DRY-RUN] t /r/a\n[DRY-RUN] t /r/slow\n[DRY-RUN] t /r/b");
}

// Real processes: working directories, the environment of shell apps,
// signals and programs that do not exist.
TEST(TaskRunner, RealProcessesWorkingDirsSignalsAndMissingPrograms) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Sub("p/q"));
  fakes::Apps apps;
  auto shellApp = [](const std::string& script) -> CommandInfo {
    // The "sh" after the script becomes $0. Without it the shell would take the task's first
    // argument as $0, and "$*" would not show it.
    return {"shell", "/bin/sh", {"-c", script, "sh"}, {}};
  };
  apps.apps["pwd"] = shellApp("pwd; echo \"[$*]\"");
  // $$ is the shell's own process id, so the script kills itself and ends by a signal rather than
  // an exit status.
  apps.apps["killed"] = shellApp("kill -KILL $$");
  apps.apps["missing"] = {"binary", "quillmere-no-such-tool", {}, {}};
  apps.apps["env"] = {"shell", "/bin/sh", {"-c", "echo $QM_A $QM_B"}, {{"QM_A", "from-config"}}};
  Executor ex(dir.path(), dir.Sub("p"), false, true, &apps, nullptr);

  auto t = MakeTask("pwd", "whole-project", {"{files}", "{root}"}, std::nullopt);
  t.OpConfig.WorkingDirectory = "project-root";
  t.ProjectPath = dir.Sub("p/q");
  auto r = ex.executeTask({}, t);
  // With no file list, {files} disappears instead of leaving an empty argument, which would show
  // as a space after the bracket. {root} stays the repository root even though the task runs in
  // p/q.
  EXPECT_EQ(r.Output, dir.Sub("p/q") + "\n[" + dir.path() + "]\n");
  EXPECT_EQ(r.RelativeDir, "p/q");

  t.OpConfig.WorkingDirectory = "cwd";
  // ProjectPath is still set from before, but the "cwd" setting doesn't look at it.
  EXPECT_EQ(ex.executeTask({}, t).WorkingDir, dir.Sub("p"));
  auto fd =
      MakeTask("pwd", "per-file", {}, std::vector<std::string>{dir.Sub("p/q/x"), dir.Sub("y")});
  fd.OpConfig.WorkingDirectory = "file-dir";
  // Both runs print p/q, although the second file lies in the root: the directory of the first
  // file serves the whole task. Neither file exists, only the directory has to.
  EXPECT_EQ(ex.executeTask({}, fd).Output, dir.Sub("p/q") + "\n[]\n\n" + dir.Sub("p/q") + "\n[]\n");

  auto k = ex.executeTask({}, MakeTask("killed", "whole-project", {}, std::nullopt));
  // A process ended by a signal has no exit status, so -1 stands in and the error names the
  // signal.
  EXPECT_EQ(k.ExitCode, -1);
  EXPECT_EQ(k.Err->message(), "failed to execute (exit code -1): signal: killed");

  auto m = ex.executeTask({}, MakeTask("missing", "whole-project", {}, std::nullopt));
  EXPECT_EQ(m.ExitCode, -1);
  EXPECT_FALSE(m.Success);

  ::setenv("QM_A", "inherited", 1);
  ::setenv("QM_B", "inherited-b", 1);
  // The value from the app's configuration wins over the inherited one, while a variable it
  // doesn't mention is passed through.
  EXPECT_EQ(ex.executeTask({}, MakeTask("env", "whole-project", {}, std::nullopt)).Output,
            "from-config inherited-b\n");

  auto bad = ex.executeTask({}, MakeTask("nope", "batch", {}, std::vector<std::string>{"x"}));
  EXPECT_EQ(bad.Err->message(), "failed to get command info: app not found: nope");
  EXPECT_EQ(bad.ExitCode, -1) << "nothing started: no exit status to report";
  // The app "pwd" is known, so the mode is the only thing wrong with this task and the error has
  // to be about it.
  auto mode = ex.executeTask({}, MakeTask("pwd", "sometimes", {}, std::nullopt));
  EXPECT_EQ(mode.Err->message(), "unknown execution mode: sometimes");
}

}  // namespace
}  // namespace quillmere::tooling

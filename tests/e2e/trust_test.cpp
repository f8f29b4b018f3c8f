// What a run may trust and how it ends, through the built binary: the
// result cache records only what a tool checked, a replaced tool program
// reruns, fixers never share a file, file arguments mean what the user
// typed, odd file names and special files reach no tool as something else,
// a configuration must be a plain record, and a run ends on a signal or a
// time limit without leaving processes behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/support.hpp"

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::WriteFile;

// Each tool is a shell app; "sh -c script name file…" sees its files as $@.
constexpr const char* kConfig = R"TS(
interface Layer { [key: string]: any }
const sh = (script: string) => ({ shell: { name: "sh", args: ["-c", script, "tool"] } });
function getConfig(config: Layer): Layer {
  return {
    ...config,
    apps: {
      ...config.apps,
      // Passes unless the file says BAD; a file that asks for it is edited
      // while the check runs, as an editor saving during a slow lint would.
      check: sh('for f; do echo "checked $f" >> "$LOG"; if grep -q BAD "$f"; then echo "bad $f"; exit 1; fi; ' +
                'if [ -e "$f.edit" ]; then echo BAD >> "$f"; fi; done'),
      external: { shell: { name: "qm-external" } },
      // Read, pause, write back: two of these on one file at once lose an edit.
      addA: sh('for f; do c=$(cat "$f"); sleep 0.3; printf "%s\\nA\\n" "$c" > "$f"; done'),
      addB: sh('for f; do c=$(cat "$f"); sleep 0.3; printf "%s\\nB\\n" "$c" > "$f"; done'),
      addX: sh('for f in $(find . -name "*.nest"); do c=$(cat "$f"); sleep 0.3; printf "%s\\nX\\n" "$c" > "$f"; done'),
      // Fails, so that the report shows what it was given.
      args: sh('echo "args: $*"; exit 1'),
      hang: sh('trap "" TERM; sleep 100 & echo $! > "$PIDS/sleep"; echo $$ > "$PIDS/sh"; wait'),
    },
    projectTypes: { ...config.projectTypes, any: { markers: ["**/*"] },
                    nest: { markers: ["**/nest.marker"], description: "nests" } },
    tools: {
      check: { operations: { lint: { command: "check", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } },
      external: { operations: { lint: { command: "external", args: ["{files}"], mode: "batch", globs: ["**/*.ext"] } } },
      fixA: { operations: { fix: { command: "addA", args: ["{files}"], mode: "batch", globs: ["**/*.{md,fix}"] } } },
      fixB: { operations: { fix: { command: "addB", args: ["{file}"], mode: "per-file", globs: ["**/*.fix"] } } },
      nestX: { projectTypes: ["nest"],
               operations: { fix: { command: "addX", mode: "whole-project", workingDir: "project-root" } } },
      args: { operations: { lint: { command: "args", args: ["{files}"], mode: "batch", globs: ["**/*.sh"] } } },
      hang: { operations: { lint: { command: "hang", mode: "whole-project" } } },
    },
  };
}
)TS";

// Gives a test its own git repository and a separate home. The cache, the tool log and the pid
// files live in the home, so nothing a run leaves there can turn up among the files it lints.
// googletest builds a new fixture for every test, so no cached result passes from one test to the
// next.
class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGitRepo(repo.path());
    repo.Write("quillmere.ts", kConfig);
    // Makes the bin directory that env() puts first on PATH; AReplacedToolProgramRunsAgain later
    // writes its program there.
    repo.Write("bin/.keep", "");
    // The hang tool redirects its pids into this directory, and a shell redirection creates a file
    // but not its parent.
    std::filesystem::create_directories(home.Sub("pids"));
  }
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e{"QUILLMERE_CACHE_DIR=" + home.Sub("cache"), "HOME=" + home.path(),
                               "LOG=" + home.Sub("log"), "PIDS=" + home.Sub("pids"),
                               "PATH=" + repo.Sub("bin") + ":" + std::getenv("PATH")};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  // Runs the built binary with the fixture's environment, from the repository root when cwd is
  // empty. If the 60 seconds pass, timeout exits with 124, so tests that expect 0 or 1 fail on a
  // hang as well.
  testing::CmdResult run(const std::vector<std::string>& args, std::vector<std::string> more = {},
                         const std::string& cwd = "") {
    // A hang is a failure of its own, not a test that never ends.
    std::vector<std::string> argv{"timeout", "60", testing::QuillmereBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunCmd(argv, cwd.empty() ? repo.path() : cwd, env(std::move(more)));
  }
  // The lines the check tool logged since the last call.
  std::string checked() {
    // No log means that no logging tool ran since the last call, which is how a fully cached run
    // shows up: the result is "".
    std::string log = std::filesystem::exists(home.Sub("log")) ? ReadFile(home.Sub("log")) : "";
    std::filesystem::remove(home.Sub("log"));
    return log;
  }
  testing::TempDir repo;
  testing::TempDir home;
};

// The check tool greps a.txt first and appends BAD to it afterwards, so the first run passes on
// content that is no longer on disk when it ends. Recording the content found after the run as
// passed would let the second run answer from the cache and exit 0.
TEST_F(Trust, AFileEditedWhileItIsLintedIsCheckedAgain) {
  repo.Write("a.txt", "fine\n");
  repo.Write("a.txt.edit", "");
  repo.Write("b.txt", "fine\n");
  auto first = run({"lint", "--tools", "check"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_THAT(ReadFile(repo.Sub("a.txt")), HasSubstr("BAD")) << "the tool edited it meanwhile";
  // Drops the first run's lines, so the check below sees only what the second run did.
  checked();

  auto second = run({"lint", "--tools", "check"});
  EXPECT_EQ(second.exitCode, 1) << "the edit was never linted: " << second.out;
  EXPECT_THAT(second.out, HasSubstr("bad a.txt"));
  EXPECT_EQ(checked(), "checked a.txt\n") << "b.txt was unchanged and stays cached";
}

TEST_F(Trust, AReplacedToolProgramRunsAgain) {
  repo.Write("x.ext", "x\n");
  // Writes the program anew with body placed before the logging line. Mode 0700 replaces whatever
  // mode the file had, because a script found through PATH must be executable.
  auto tool = [&](const std::string& body) {
    WriteFile(repo.Sub("bin/qm-external"),
              "#!/bin/sh\n" + body + "echo \"checked $*\" >> \"$LOG\"\n");
    std::filesystem::permissions(repo.Sub("bin/qm-external"), std::filesystem::perms::owner_all);
  };
  tool("");
  ASSERT_EQ(run({"lint", "--tools", "external"}).exitCode, 0);
  EXPECT_EQ(checked(), "checked x.ext\n");
  ASSERT_EQ(run({"lint", "--tools", "external"}).exitCode, 0);
  EXPECT_EQ(checked(), "") << "same program, same file: cached";
  // A shell comment changes the program's bytes but not its behaviour. x.ext and the configuration
  // stay as they were, so only the program file can account for the rerun.
  tool("# version 2\n");
  ASSERT_EQ(run({"lint", "--tools", "external"}).exitCode, 0);
  EXPECT_EQ(checked(), "checked x.ext\n") << "a new program has not checked the file yet";
}

// Both fixers read a file, sleep 0.3 seconds and write it back. On "start", two turns give
// "start\nA\nB\n", 10 characters; had they overlapped, the later write would win and leave 8, such
// as "start\nB\n". In the second row the root project's find also descends into sub, so
// sub/deep.nest gets an X from both projects and top.nest gets one.
TEST_F(Trust, FixersThatShareAFileTakeTurns) {
  struct Row {
    std::string name;
    std::vector<std::string> files;  // created, each holding "start"
    std::string tools;
    std::map<std::string, std::string> want;
  } rows[] = {
      {"globs differ as text, one file matches both",
       {"one.fix", "two.md"},
       "fixA,fixB",
       {{"one.fix", "start\nA\nB\n"}, {"two.md", "start\nA\n"}}},
      {"root and nested project fixers over the nested files",
       {"nest.marker", "sub/nest.marker", "sub/deep.nest", "top.nest"},
       "nestX",
       {{"sub/deep.nest", "start\nX\nX\n"}, {"top.nest", "start\nX\n"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& f : r.files) repo.Write(f, "start");
    // The plan must put the fixers in two groups, and asking for it must not run them: an edit
    // made here would lengthen the files compared below.
    auto plan = run({"fix", "--tools", r.tools, "--explain"});
    EXPECT_THAT(plan.out, HasSubstr("Parallelization: 2 parallel groups")) << plan.out;
    auto fixed = run({"fix", "--tools", r.tools});
    ASSERT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
    for (const auto& [file, content] : r.want) {
      // Either order is fine; what matters is that no edit is lost.
      std::string got = ReadFile(repo.Sub(file));
      // Size and letter counts work together: "start\nA\nA\n" has the right length, but the counts
      // show a doubled A and a missing B. The word "start" holds none of the capitals counted.
      EXPECT_EQ(got.size(), content.size()) << file << ": " << got;
      for (char c : std::string("ABX"))
        EXPECT_EQ(std::count(got.begin(), got.end(), c),
                  std::count(content.begin(), content.end(), c))
            << file << ": " << got;
    }
    // The rows share one repository, so these files must be gone before the next row is planned.
    for (const auto& f : r.files) std::filesystem::remove(repo.Sub(f));
  }
}

TEST_F(Trust, ArgumentsMeanWhatTheUserTyped) {
  // The same name exists at the root, so an argument resolved against the wrong directory would
  // log "checked a.txt" instead of failing to find a file.
  repo.Write("a.txt", "root\n");
  repo.Write("sub/a.txt", "fine\n");
  repo.Write("-x.sh", "echo\n");
  // From a subdirectory, a relative name is the file there, and is cached.
  auto first = run({"lint", "--tools", "check", "a.txt"}, {}, repo.Sub("sub"));
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(checked(), "checked sub/a.txt\n");
  EXPECT_THAT(first.err, Not(HasSubstr("failed to update cache")));
  auto again = run({"lint", "--tools", "check", "a.txt"}, {}, repo.Sub("sub"));
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(checked(), "") << again.out;
  EXPECT_THAT(again.out, HasSubstr("📊 Cache: 1 cached, 0 checked"));

  // A name that begins with "-" is never an option, listed or named.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"lint", "--tools", "args"}, {"lint", "--tools", "args", "./-x.sh"}}) {
    auto r = run(args);
    // The args tool exits 1 whatever it is given, so this code is expected. The proof is the
    // echoed line below, where ./-x.sh is the sole argument.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("│ args: ./-x.sh\n")) << r.out << r.err;
  }
}

TEST_F(Trust, SpecialFilesAreSkipped) {
  repo.Write("a.txt", "fine\n");
  // Opening a FIFO for reading blocks until a writer appears, and none does here. The name matches
  // the check tool's glob, so hashing or grepping it would stall the run until timeout ends it
  // with 124.
  ASSERT_EQ(::mkfifo(repo.Sub("pipe.txt").c_str(), 0644), 0);
  struct Row {
    std::vector<std::string> args;
    std::string checked;
  } rows[] = {
      {{"lint", "--tools", "check"}, "checked a.txt\n"},
      {{"lint", "--tools", "check", "pipe.txt", "a.txt"}, ""},  // a.txt is cached by now
  };
  for (const auto& r : rows) {
    auto got = run(r.args);
    EXPECT_EQ(got.exitCode, 0) << "the run ends and passes: " << got.out << got.err;
    EXPECT_EQ(checked(), r.checked);
  }
}

// A rejected configuration must end in exit code 1 with its reason on stderr. The two endless
// scripts cover separate stages: one loops inside getConfig, the other at the top level before
// getConfig can be called, so the limit has to span both.
TEST_F(Trust, AConfigurationMustBeAPlainRecordMadeInTime) {
  struct Row {
    std::string name;
    std::string script;
    std::vector<std::string> env;
    std::vector<std::string> want;
  } rows[] = {
      {"async getConfig",
       "async function getConfig(config) { return config; }",
       {},
       {"failed to parse config from auto: getConfig returned a Promise",
        "getConfig must be synchronous"}},
      {"a thenable",
       "function getConfig(config) { return { ...config, then() {} }; }",
       {},
       {"failed to parse config from auto: getConfig returned a thenable"}},
      {"a class instance",
       "class C {}\nfunction getConfig(config) { return new C(); }",
       {},
       {"failed to parse config from auto: getConfig returned an instance of C"}},
      {"a function",
       "function getConfig(config) { return () => config; }",
       {},
       {"failed to parse config from auto: getConfig returned a function"}},
      {"a getConfig that never ends",
       "function getConfig(config) { while (true) {} }",
       {"QUILLMERE_CONFIG_TIMEOUT=1"},
       {"failed to call getConfig in auto: the script ran longer than 1s",
        "QUILLMERE_CONFIG_TIMEOUT"}},
      {"a layer that never ends",
       "while (true) {}\nfunction getConfig(config) { return config; }",
       {"QUILLMERE_CONFIG_TIMEOUT=1"},
       {"the script ran longer than 1s"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Replaces the configuration SetUp wrote, so the row's script is the one loaded.
    repo.Write("quillmere.ts", r.script);
    auto got = run({"lint"}, r.env);
    EXPECT_EQ(got.exitCode, 1) << got.out << got.err;
    for (const auto& w : r.want) EXPECT_THAT(got.err, HasSubstr(w));
  }
}

// Whether a process still runs (a zombie waiting for its reaper does not).
bool running(const std::string& pidFile) {
  std::string pid = ReadFile(pidFile);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  std::string stat = "/proc/" + pid + "/stat";
  if (!std::filesystem::exists(stat)) return false;
  std::string s = ReadFile(stat);
  // The process name sits in parentheses and may itself contain spaces or ")", so the search runs
  // from the end. In "123 (sleep) Z 1" the last ")" is at 10 and the state letter at 12. A text
  // without ")" counts as still running.
  size_t close = s.rfind(')');
  return close == std::string::npos || s.substr(close + 2, 1) != "Z";
}

// The tool ignores SIGTERM, and its sleep inherits that, so a polite request would end neither.
// The sleep lasts 100 seconds, far beyond the limit, so finding it gone means it was killed.
TEST_F(Trust, AToolOverItsTimeLimitIsKilled) {
  auto r = run({"lint", "--tools", "hang"}, {"QUILLMERE_TOOL_TIMEOUT=1"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("hang ran longer than its time limit of 1s (QUILLMERE_TOOL_TIMEOUT)"));
  EXPECT_FALSE(running(home.Sub("pids/sleep"))) << "the tool's own child goes with it";
}

TEST_F(Trust, SigtermEndsTheRunAndEveryToolProcess) {
  std::string cmd;
  // Quotes keep a value with spaces in one piece when the shell parses the command. env then
  // replaces itself with the program, so $! is the pid of the run itself. The script waits for the
  // sleep pid to be written, at most 400 × 0.05 = 20 seconds, so that the signal arrives while the
  // tool is running.
  for (const auto& e : env()) cmd += "'" + e + "' ";
  // The tool ignores SIGTERM, so the run must kill its process group.
  auto out = testing::Sh("env " + cmd + "'" + testing::QuillmereBinary() +
                             "' lint --tools hang > /dev/null 2>&1 & q=$!\n"
                             "i=0; while [ ! -s \"" +
                             home.Sub("pids/sleep") +
                             "\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "kill -TERM $q; wait $q; echo \"status=$?\"",
                         repo.path());
  // 143 is 128 + 15, the status a shell reports for a process ended by SIGTERM.
  EXPECT_EQ(out, "status=143\n");
  EXPECT_FALSE(running(home.Sub("pids/sh")));
  EXPECT_FALSE(running(home.Sub("pids/sleep")));
}

}  // namespace
}  // namespace quillmere

// What a run tells the user and which files it takes, through the built
// binary: --since lists, reports after fail-fast, commands that can be
// pasted into a shell, the first-steps hint and stable project types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;
using testing::Sh;

// Every .txt file goes to `show`, which prints the names it was given; the
// `fail`/`later` pair shows fail-fast (priority 1 fails, priority 2 never
// starts).
constexpr const char* kConfig = R"TS(
function getConfig(c: any) {
  const env = facts().env;
  return { ...c,
    apps: { ...c.apps,
      show: { shell: { name: "sh", args: ["-c", "for f; do echo \"saw $f\"; done; [ -z \"$QM_FAIL\" ]", "show"] } },
      slowfail: { shell: { name: "sh", args: ["-c", "sleep 0.3; echo broken \"$@\"; exit 3", "slowfail"] } } },
    projectTypes: { text: { markers: ["**/*.txt"] }, zeta: { markers: ["quillmere.ts"] },
                    alpha: { markers: ["quillmere.ts"] } },
    tools: {
      show: { name: "show", operations: { lint: { command: "show", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } },
      ...(env.QM_FAILFAST ? {
        fail: { name: "fail", operations: { lint: { priority: 1, command: "slowfail", args: ["{file}"], mode: "per-file", globs: ["**/*.bad"] } } },
        later: { name: "later", operations: { lint: { priority: 2, command: "show", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } },
        after: { name: "after", operations: { lint: { priority: 3, command: "show", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } },
      } : {}),
    } };
}
)TS";

class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGitRepo(dir.path());
    dir.Write("quillmere.ts", kConfig);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "keep.txt"})
      dir.Write(name, std::string(name) + "\n");
    Sh("git add -A && git commit -qm base", dir.path());
  }
  testing::CmdResult run(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> e{"QUILLMERE_CACHE_DIR=" + cache.path()};
    e.insert(e.end(), env.begin(), env.end());
    return RunQuillmere(args, dir.path(), e);
  }
  testing::TempDir dir;
  testing::TempDir cache;
};

// On a branch: a committed edit, a rename and a deletion, a staged new file
// with an awkward name, an unstaged edit and an untracked file.
TEST_F(Repo, SinceListsWhatChangedSinceTheMergeBase) {
  Sh("git checkout -qb topic && echo more >> a.txt && git commit -qam edit && "
     "git mv b.txt b2.txt && git commit -qm rename && git rm -q c.txt && git commit -qm gone && "
     "printf 'x\\n' > 'new file\\tä.txt' && git add 'new file\\tä.txt' && echo dirty >> d.txt && "
     "echo untracked > u.txt",
     dir.path());
  auto r = run({"lint", "--since", "main"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("📂 Files: 4 files changed since main (merge base "), std::string::npos)
      << r.out;
  auto plan = run({"lint", "--since=main", "--explain=detailed"});
  ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("📂 Files: 4 files changed since main"), std::string::npos) << plan.out;
  // The plan shows a tab in a name as \t.
  for (const char* name : {"a.txt", "b2.txt", "d.txt", "new file\\tä.txt"})
    EXPECT_NE(plan.out.find(std::string("• ") + name + "\n"), std::string::npos) << name;
  for (const char* name : {"b.txt", "c.txt", "keep.txt", "u.txt"})
    EXPECT_EQ(plan.out.find(std::string("• ") + name + "\n"), std::string::npos) << name;

  // Nothing changed since the branch point itself: nothing to check.
  Sh("git stash -q -u", dir.path());
  auto none = run({"lint", "--since", "HEAD"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_NE(none.out.find("No files changed since HEAD, nothing to check"), std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("saw"), std::string::npos);

  // Mistakes on the command line show the usage; a ref git does not know
  // is git's answer.
  struct Bad {
    std::vector<std::string> args;
    bool usage;
  } bad[] = {{{"lint", "--since", "no-such-ref"}, false},
             {{"lint", "--since", "--all"}, true},
             {{"lint", "--since", "main", "--file-scoped"}, true},
             {{"lint", "--since", "main", "a.txt"}, true}};
  for (const auto& b : bad) {
    auto got = run(b.args);
    EXPECT_EQ(got.exitCode, 1) << b.args[2];
    EXPECT_EQ(got.err.find("Usage:") != std::string::npos, b.usage) << got.err;
  }
}

// Fail-fast: the report names the tools that never started, counts them in
// the summary and gives the real wall time; the failed command can be
// pasted into a shell as it stands; a failed run shows no usage.
TEST_F(Repo, ReportAfterFailFastTellsEverything) {
  dir.Write("it's bad.bad", "x\n");
  auto r = run({"lint"}, {"QM_FAILFAST=1"});
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("✅ show (1 run, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("⏭️  after (not run)\n⏭️  later (not run)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("📊 Summary: 4 tools (1 succeeded, 1 failed, 2 not run), 2 runs, "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(", 2 runs, 0ms"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;

  auto at = r.out.find("     Command: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string command = r.out.substr(at + 14, r.out.find('\n', at) - at - 14);
  EXPECT_NE(command.find("it'\\''s bad.bad'"), std::string::npos) << command;
  auto again = testing::RunCmd({"/bin/sh", "-c", command}, dir.path());
  EXPECT_EQ(again.exitCode, 3);
  EXPECT_EQ(again.out, "broken " + dir.path() + "/it's bad.bad\n");
}

// Project types in name order, whatever order the walk finds them in; the
// hint on how to start only where no layer besides the built-in one exists.
TEST_F(Repo, StableTypesAndAFirstHint) {
  auto r = run({"lint"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("📦 Detected project types: [alpha text zeta]\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("quillmere.ts yet"), std::string::npos) << r.out;

  testing::TempDir bare;
  testing::InitGitRepo(bare.path());
  for (const char* cmd : {"lint", "fix", "init", "install"}) {
    auto first = RunQuillmere({cmd}, bare.path(), {"QUILLMERE_CACHE_DIR=" + cache.path()});
    EXPECT_NE(first.out.find("💡 No quillmere.ts yet: add one at the repository root"),
              std::string::npos)
        << cmd << ": " << first.out;
  }
}

}  // namespace
}  // namespace quillmere

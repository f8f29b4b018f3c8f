// lint and fix end to end: a repository with shell scripts and YAML files,
// a quillmere.ts that uses Debian's shellcheck and shfmt as shell apps and a
// per-file check, run through the built binary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/strings.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

constexpr const char* kConfig = R"TS(
interface Layer { [key: string]: any }
function getConfig(config: Layer): Layer {
  const lintShell = (command: string, args: string[]) => ({ command, args, mode: "batch", globs: ["**/*.sh"] });
  return {
    ...config,
    apps: {
      ...config.apps,
      shellcheck: { shell: { name: "shellcheck" } },
      shfmt: { shell: { name: "shfmt" } },
      nonempty: { shell: { name: "sh", args: ["-c", "echo checked $1; test -s \"$1\"", "nonempty"] } },
    },
    projectTypes: { ...config.projectTypes, "shell-project": { markers: ["**/*.sh"], description: "Shell scripts" } },
    tools: {
      shellcheck: { name: "ShellCheck", projectTypes: ["shell-project"],
                    operations: { lint: lintShell("shellcheck", ["{files}"]) } },
      shfmt: { name: "shfmt", operations: { lint: lintShell("shfmt", ["-d", "{files}"]),
                                            fix: lintShell("shfmt", ["-w", "{files}"]) } },
      yaml: { name: "YAML not empty",
              operations: { lint: { command: "nonempty", args: ["{file}"], mode: "per-file", globs: ["**/*.yaml"] } } },
    },
  };
}
)TS";

class LintRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGitRepo(dir.path());
    dir.Write("quillmere.ts", kConfig);
    dir.Write("scripts/a.sh", "#!/bin/sh\necho \"a\"\n");
    dir.Write("scripts/b.sh", "#!/bin/sh\necho \"b\"\n");
    dir.Write("conf/one.yaml", "a: 1\n");
    dir.Write("conf/two.yaml", "b: 2\n");
    dir.Write("README.md", "# test\n");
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

std::string cacheLine(const std::string& out) {
  std::smatch m;
  static const std::regex re("📊 Cache: ([0-9]+) cached, ([0-9]+) checked");
  if (std::regex_search(out, m, re)) return m[1].str() + "/" + m[2].str();
  return "none";
}

TEST_F(LintRepo, LintCachesResultsAndRerunsOnlyEditedFiles) {
  auto first = run({"lint"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("ℹ️  No files specified, running whole-project tools only\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("🔧 Matched tools: shellcheck, shfmt, yaml\n"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("\n🚀 Running lint operation...\n"), std::string::npos);
  // A per-file task is one run however many files it covers.
  EXPECT_NE(first.out.find("✅ yaml (1 run,"), std::string::npos) << first.out;
  EXPECT_EQ(cacheLine(first.out), "0/6");
  EXPECT_NE(first.out.find("\n✅ Operation complete\n"), std::string::npos);

  auto second = run({"lint"});
  ASSERT_EQ(second.exitCode, 0) << second.out;
  EXPECT_EQ(cacheLine(second.out), "6/0");

  testing::WriteFile(dir.Sub("scripts/a.sh"), "#!/bin/sh\necho \"changed\"\n");
  auto third = run({"lint"});
  ASSERT_EQ(third.exitCode, 0) << third.out;
  // a.sh reruns for shellcheck and shfmt; everything else is cached.
  EXPECT_EQ(cacheLine(third.out), "4/2");
}

TEST_F(LintRepo, FixRewritesAndResetsTheLintRecord) {
  dir.Write("scripts/ugly.sh", "#!/bin/sh\nif true;   then\necho  x\nfi\n");
  // shellcheck and yaml pass and are recorded; shfmt fails on ugly.sh.
  ASSERT_EQ(run({"lint"}).exitCode, 1);
  auto fix = run({"fix"});
  ASSERT_EQ(fix.exitCode, 0) << fix.out << fix.err;
  EXPECT_EQ(testing::ReadFile(dir.Sub("scripts/ugly.sh")),
            "#!/bin/sh\nif true; then\n\techo x\nfi\n");
  auto lint = run({"lint"});
  EXPECT_EQ(lint.exitCode, 0) << lint.out;
  // Cached: shellcheck for a.sh and b.sh, yaml for both files. Checked: the
  // three scripts for shfmt, and the rewritten ugly.sh for shellcheck too.
  EXPECT_EQ(cacheLine(lint.out), "4/4");
}

TEST_F(LintRepo, FailingToolReportsExitCodeCommandAndOutput) {
  dir.Write("scripts/bad.sh", "#!/bin/sh\necho $1\n");
  auto r = run({"lint", "--tools", "shellcheck"}, {"QUILLMERE_MAX_ERROR_CMD_DISPLAY=20"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("❌ shellcheck (1 run, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" - 1 failed\n\n  ❌ Run #1 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     Exit code: 1\n     Command: shellcheck script...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("     │ In scripts/bad.sh line 2:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("📊 Summary: 1 tools (0 succeeded, 1 failed), 1 runs, "), std::string::npos);
  EXPECT_EQ(r.err.substr(0, 7), "Error: ");
  EXPECT_NE(r.err.find("execution failed: group with priority 0 failed"), std::string::npos)
      << r.err;
}

TEST_F(LintRepo, ProgressLinesInCIAndTimingBlocks) {
  auto ci = run({"lint"}, {"CI=true"});
  ASSERT_EQ(ci.exitCode, 0) << ci.out;
  EXPECT_NE(ci.out.find("⏳ Progress: 3/3 tasks completed (100%)\n✅ All tasks completed!\n"),
            std::string::npos)
      << ci.out;
  auto timed = run({"lint", "--explain"}, {"QUILLMERE_TIMINGS=1"});
  ASSERT_EQ(timed.exitCode, 0);
  size_t first = timed.out.find("⏱  Timing Statistics");
  ASSERT_NE(first, std::string::npos) << timed.out;
  EXPECT_NE(timed.out.find("⏱  Timing Statistics", first + 1), std::string::npos);
  EXPECT_NE(timed.out.find("\nLoad configuration: "), std::string::npos);
  EXPECT_NE(timed.out.find("\nCache initialization: "), std::string::npos);
  EXPECT_NE(timed.out.find("\n  Scan files: "), std::string::npos);
}

TEST_F(LintRepo, ExplainForms) {
  auto summary = run({"lint", "--explain"});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find(
                "\nExecution Plan for 'lint' operation:\n\nPriority Group 1 (priority: 0):\n"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find(
                "  Parallelization: 2 parallel groups (some tasks have overlapping files)\n"),
            std::string::npos);
  EXPECT_EQ(summary.out.find("🚀"), std::string::npos);
  auto detailed = run({"lint", "--explain=D"});
  EXPECT_NE(detailed.out.find("  │    • scripts/a.sh\n"), std::string::npos) << detailed.out;
  auto json = run({"lint", "--explain=json"});
  EXPECT_NE(json.out.find("\"operation\": \"lint\""), std::string::npos);
  EXPECT_NE(json.out.find("\"canRunInParallel\": true"), std::string::npos);
  auto bogus = run({"lint", "--explain=Bogus"});
  EXPECT_EQ(bogus.exitCode, 1);
  EXPECT_NE(bogus.err.find("invalid --explain value: Bogus (must be summary, detailed, or json)"),
            std::string::npos);
  // Checked only after loading: a broken configuration wins.
  dir.Write("quillmere.ts", "syntax error here(");
  auto broken = run({"lint", "--explain=Bogus"});
  EXPECT_NE(broken.err.find("failed to load config"), std::string::npos) << broken.err;
}

TEST_F(LintRepo, SelectedToolsAndStagedFiles) {
  auto tools = run({"lint", "--explain", "--tools", " yaml ,, shfmt,yaml"});
  ASSERT_EQ(tools.exitCode, 0) << tools.err;
  EXPECT_NE(tools.out.find("🔧 Matched tools: shfmt, yaml\n"), std::string::npos) << tools.out;
  auto unknown = run({"lint", "--tools", "nope,yaml"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(
      unknown.err.find(
          "failed to create execution plan: tools not found: nope\navailable tools: shellcheck, "
          "shfmt, yaml"),
      std::string::npos)
      << unknown.err;

  // Nothing staged is nothing to check: one line, no plan, no tool.
  auto none = run({"lint", "--file-scoped", "--explain"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "ℹ️  No staged files match, nothing to check\n");
  testing::Sh("git add scripts/a.sh conf/one.yaml", dir.path());
  auto staged = run({"lint", "--file-scoped", "--explain=detailed"});
  ASSERT_EQ(staged.exitCode, 0) << staged.err;
  EXPECT_NE(staged.out.find("  │    • scripts/a.sh\n"), std::string::npos) << staged.out;
  EXPECT_EQ(staged.out.find("scripts/b.sh"), std::string::npos) << staged.out;
}

// A directory chain deeper than a path can name: reading it by path fails
// (file name too long) for every user, root included, so a walk that
// reaches it is noticed.
struct TooDeep {
  explicit TooDeep(const std::string& dir) : top(dir + "/" + std::string(200, 'd')) {}
  ~TooDeep() { testing::Sh("rm -rf '" + top + "'"); }  // rm walks by handle, not by path
  std::string top;
};

void makeTooDeep(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(::openat(fd, "f.sh", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ::close(fd);
}

// Named and staged files are checked by reading only their directories and
// those above them: a tree beside them that no walk could get through does
// not matter, while a whole-repository run still meets it.
TEST_F(LintRepo, NamedAndStagedFilesReadNothingElseOfTheTree) {
  TooDeep removed(dir.Sub("scripts"));
  makeTooDeep(dir.Sub("scripts"));
  auto whole = run({"lint"});
  EXPECT_EQ(whole.exitCode, 1) << whole.out;
  EXPECT_NE(whole.err.find("file name too long"), std::string::npos) << whole.err;

  auto named = run({"lint", "scripts/a.sh"});
  EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
  EXPECT_NE(named.out.find("📦 Detected project types: [shell-project]\n"), std::string::npos)
      << named.out;
  EXPECT_NE(named.out.find("🔧 Matched tools: shellcheck, shfmt\n"), std::string::npos) << named.out;

  testing::Sh("git add scripts/b.sh", dir.path());
  auto staged = run({"lint", "--file-scoped"});
  EXPECT_EQ(staged.exitCode, 0) << staged.out << staged.err;
  EXPECT_NE(staged.out.find("🔧 Matched tools: shellcheck, shfmt\n"), std::string::npos)
      << staged.out;

  // No project type around a file does not keep the tools that need none
  // from checking it.
  auto yaml = run({"lint", "conf/one.yaml"});
  EXPECT_EQ(yaml.exitCode, 0) << yaml.out << yaml.err;
  EXPECT_NE(yaml.out.find("🔧 Matched tools: yaml\n"), std::string::npos) << yaml.out;
  EXPECT_EQ(yaml.out.find("No project types detected"), std::string::npos) << yaml.out;
}

TEST(LintNoProject, NoProjectTypesIsAWarningAndSuccess) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  dir.Write("notes.txt", "x\n");
  auto r = RunQuillmere({"lint"}, dir.path(), {"QUILLMERE_TIMINGS=1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("⚠️  No project types detected\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Timing"), std::string::npos);
  auto outside = RunQuillmere({"lint"}, "/");
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_NE(outside.err.find("failed to get git root: "), std::string::npos);
}

// A repository "outer" whose quillmere.ts runs cat over every .txt file
// (top.txt marks the project), with a submodule "mid", a repository holding
// x.txt, added after the shell commands `prepare` ran in outer.
std::string superproject(const testing::TempDir& t, const std::string& prepare = "true") {
  std::string outer = t.Sub("outer"), inner = t.Sub("inner");
  for (const auto& d : {outer, inner}) {
    std::filesystem::create_directories(d);
    testing::InitGitRepo(d);
  }
  testing::WriteFile(inner + "/x.txt", "x\n");
  testing::Sh("git add -A && git commit -qm init", inner);
  testing::WriteFile(outer + "/top.txt", "top\n");
  testing::WriteFile(outer + "/quillmere.ts", R"TS(
function getConfig(config: any) {
  return { ...config, apps: { ...config.apps, cat: { shell: { name: "cat" } } },
           projectTypes: { text: { markers: ["top.txt"] } },
           tools: { cat: { name: "cat", operations: { lint: { command: "cat", args: ["{files}"],
                                                              mode: "batch", globs: ["**/*.txt"] } } } } };
}
)TS");
  testing::Sh(prepare + " && git -c protocol.file.allow=always submodule add -q " + inner + " mid",
              outer);
  return outer;
}

// Inside a submodule the root is the superproject's: the listing, the cache
// and the plan all start from it, though the nearest ".git" is the
// submodule's own.
TEST(LintSubmodule, RunsFromTheSuperprojectRoot) {
  testing::TempDir t, cache;
  std::string outer = superproject(t);
  std::vector<std::string> env{"QUILLMERE_CACHE_DIR=" + cache.path()};
  auto plan = RunQuillmere({"lint", "--explain=json"}, outer + "/mid", env);
  ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  EXPECT_NE(plan.out.find("\"workingDir\": \"" + outer + "\""), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find(outer + "/mid/x.txt"), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("top.txt\""), std::string::npos) << plan.out;
  for (int i = 0; i < 2; ++i) {
    auto run = RunQuillmere({"lint"}, outer + "/mid", env);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(cacheLine(run.out), i == 0 ? "0/1" : "1/0") << run.out;
  }
}

// From the root, a run checks the files git shows: a tracked file inside an
// ignored directory is checked, the untracked file beside it and the files
// of a submodule are not.
TEST(LintGitFiles, TrackedIgnoredFilesAreCheckedAndSubmodulesAreNot) {
  testing::TempDir t, cache;
  std::string outer = superproject(
      t,
      "printf 'generated/\\n' >.gitignore && mkdir generated && echo kept >generated/kept.txt && "
      "echo junk >generated/junk.txt && git add -f generated/kept.txt");
  std::vector<std::string> env{"QUILLMERE_CACHE_DIR=" + cache.path()};
  auto plan = RunQuillmere({"lint", "--explain=json"}, outer, env);
  ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  EXPECT_NE(plan.out.find(outer + "/generated/kept.txt"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find(outer + "/top.txt"), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("junk.txt"), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("x.txt"), std::string::npos) << plan.out;
  auto run = RunQuillmere({"lint"}, outer, env);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(cacheLine(run.out), "0/2") << run.out;
}

}  // namespace
}  // namespace quillmere

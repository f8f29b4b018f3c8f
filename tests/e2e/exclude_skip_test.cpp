// Leaving files and tools out of a run: `exclude` globs on an operation and
// at the top of the configuration, QUILLMERE_SKIP and QUILLMERE_HOOKS=0,
// through the built binary and real `git commit`s.
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace quillmere {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Two batch tools over *.txt that log "NAME file" for every file they get;
// NAME fails on a file holding "NAME:BAD". `guard` excludes vendor/, the
// configuration excludes gen/ for every tool; `whole` runs once for the
// whole project. Nothing is cached, so every run calls the tools. The
// pre-commit hook lints the staged files.
class ExcludeSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGitRepo(repo.path());
    log = aside.path() + "/calls.log";
    std::string check = aside.Write("check.sh",
                                    "#!/bin/sh\nname=$1; shift; status=0\n"
                                    "for f; do\n  echo \"$name $f\" >> '" +
                                        log +
                                        "'\n"
                                        "  grep -q \"$name:BAD\" -- \"$f\" && status=1\n"
                                        "done\nexit $status\n");
    ::chmod(check.c_str(), 0755);
    repo.Write("quillmere.ts", R"(
function getConfig(config: config.Config): config.Config {
  const lint = (name: string, exclude?: string[]): config.Tool => ({ name, operations: { lint: {
    command: "check", args: [name, "{files}"], mode: "batch", globs: ["**/*.txt"], cache: false,
    ...(exclude ? { exclude } : {}) } } });
  return {
    ...config,
    apps: { check: { shell: { name: ")" +
                                   check + R"(" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    initCommands: {},
    exclude: ["gen/**"],
    tools: {
      guard: lint("guard", ["vendor/**"]),
      other: lint("other"),
      whole: { name: "whole", operations: { lint: { command: "check", args: ["whole", "-"], mode: "whole-project", globs: [] } } },
    },
    gitHooks: { enabled: true, hooks: { "pre-commit": { run: ["lint"], fileScoped: true } } },
  };
}
)");
    repo.Write("a.txt", "fine\n");
    repo.Write("vendor/v.txt", "guard:BAD\n");
    repo.Write("gen/g.txt", "guard:BAD other:BAD\n");
  }

  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("QUILLMERE_CACHE_DIR=" + aside.path() + "/cache");
    extra.push_back("HOME=" + aside.path());
    return extra;
  }
  testing::CmdResult qm(std::vector<std::string> args, std::vector<std::string> extra = {}) const {
    args.insert(args.begin(), testing::QuillmereBinary());
    return testing::RunCmd(args, repo.path(), env(std::move(extra)));
  }
  testing::CmdResult git(std::vector<std::string> args, std::vector<std::string> extra = {}) const {
    args.insert(args.begin(), "git");
    return testing::RunCmd(args, repo.path(), env(std::move(extra)));
  }
  // The hook installed and everything committed without it.
  void installHook() {
    auto init = qm({"init"});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
    testing::Sh("git add -A && git commit -q --no-verify -m base", repo.path());
  }
  // The logged calls, sorted (tools run in parallel), then forgotten.
  std::string calls() {
    std::string text = stdfs::exists(log) ? testing::ReadFile(log) : "";
    stdfs::remove(log);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  TempDir repo, aside;
  std::string log;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ExcludeSkip, ExcludedFilesReachNoToolEvenWhenNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string calls;
  };
  // gen/ is excluded for every tool, vendor/ for guard only; whole-project
  // tools take no files and run regardless.
  const Case cases[] = {
      {{"lint"}, "guard a.txt\nother a.txt\nother vendor/v.txt\nwhole -\n"},
      {{"lint", "a.txt", "vendor/v.txt", "gen/g.txt"},
       "guard a.txt\nother a.txt\nother vendor/v.txt\nwhole -\n"},
      {{"lint", "gen/g.txt"}, "whole -\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = qm(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(ExcludeSkip, StagedExcludedFilesAreNotCheckedByTheHook) {
  installHook();
  repo.Write("a.txt", "changed\n");
  repo.Write("vendor/v.txt", "guard:BAD again\n");
  repo.Write("gen/g.txt", "guard:BAD other:BAD again\n");
  testing::Sh("git add -A", repo.path());
  auto commit = git({"commit", "-q", "-m", "with excluded files"});
  EXPECT_EQ(commit.exitCode, 0) << commit.out << commit.err;
  EXPECT_EQ(calls(), "guard a.txt\nother a.txt\nother vendor/v.txt\nwhole -\n");
}

TEST_F(ExcludeSkip, ExplainAndConfigShowTellTheExcludes) {
  auto json = qm({"lint", "--explain=json"});
  ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
  auto plan = nlohmann::json::parse(json.out);
  std::map<std::string, nlohmann::json> tasks;
  for (const auto& g : plan["groups"])
    for (const auto& pg : g["parallelGroups"])
      for (const auto& t : pg["tasks"]) tasks[t["toolName"]] = t;
  const std::string root = stdfs::canonical(repo.path()).string();
  EXPECT_EQ(tasks["guard"]["exclude"], nlohmann::json({"vendor/**", "gen/**"}));
  EXPECT_EQ(tasks["guard"]["excludedFiles"],
            nlohmann::json({root + "/gen/g.txt", root + "/vendor/v.txt"}));
  EXPECT_EQ(tasks["other"]["excludedFiles"], nlohmann::json({root + "/gen/g.txt"}));
  EXPECT_EQ(tasks["whole"]["exclude"], nlohmann::json::array());

  auto summary = qm({"lint", "--explain"});
  EXPECT_EQ(count(summary.out, "Files: 1 matched, 2 excluded"), 1u) << summary.out;
  EXPECT_EQ(count(summary.out, "Files: 2 matched, 1 excluded"), 1u) << summary.out;
  auto detailed = qm({"lint", "--explain=detailed", "--tools", "guard"});
  EXPECT_NE(detailed.out.find("│  Exclude: vendor/**, gen/**\n"
                              "  │  Excluded (2):\n"
                              "  │    • gen/g.txt\n"
                              "  │    • vendor/v.txt\n"),
            std::string::npos)
      << detailed.out;

  // `config show` has the set excludes and no empty ones.
  auto shown = qm({"config", "show"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  auto cfg = nlohmann::json::parse(shown.out);
  EXPECT_EQ(cfg["exclude"], nlohmann::json({"gen/**"}));
  EXPECT_EQ(cfg["tools"]["guard"]["operations"]["lint"]["exclude"], nlohmann::json({"vendor/**"}));
  EXPECT_FALSE(cfg["tools"]["other"]["operations"]["lint"].contains("exclude"));
}

TEST_F(ExcludeSkip, SkippedToolsDoNotRunAndUnknownNamesOnlyWarn) {
  auto r = qm({"lint", "a.txt", "vendor/v.txt"}, {"QUILLMERE_SKIP= other , nosuch,other"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "⏭️  Skipping tools: other\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "QUILLMERE_SKIP names no configured tool: nosuch\n"), 1u) << r.out;
  EXPECT_EQ(calls(), "guard a.txt\nwhole -\n");

  // A selected tool that is skipped is no error: nothing runs.
  auto selected = qm({"lint", "--tools", "guard"}, {"QUILLMERE_SKIP=guard,whole,other"});
  EXPECT_EQ(selected.exitCode, 0) << selected.out << selected.err;
  EXPECT_EQ(calls(), "");
}

TEST_F(ExcludeSkip, SkipAndHooksOffInARealCommit) {
  installHook();
  repo.Write("b.txt", "guard:BAD\n");
  testing::Sh("git add b.txt", repo.path());
  auto blocked = git({"commit", "-q", "-m", "blocked"});
  EXPECT_NE(blocked.exitCode, 0) << blocked.out << blocked.err;
  // A failure may stop the other tools before they start.
  EXPECT_NE(calls().find("guard b.txt\n"), std::string::npos);

  auto skipped = git({"commit", "-q", "-m", "guard skipped"}, {"QUILLMERE_SKIP=guard"});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.out << skipped.err;
  EXPECT_EQ(count(skipped.out + skipped.err, "Skipping tools: guard"), 1u)
      << skipped.out << skipped.err;
  EXPECT_EQ(calls(), "other b.txt\nwhole -\n");

  repo.Write("b.txt", "guard:BAD other:BAD\n");
  testing::Sh("git add b.txt", repo.path());
  auto off = git({"commit", "-q", "-m", "hooks off"}, {"QUILLMERE_HOOKS=0"});
  EXPECT_EQ(off.exitCode, 0) << off.out << off.err;
  EXPECT_EQ(off.out + off.err, "QUILLMERE_HOOKS=0: git hooks are off\n");
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(git({"show", "HEAD:b.txt"}).out, "guard:BAD other:BAD\n");

  // The hook commands say the same and do nothing else.
  auto entry = qm({"hook", "git", "pre-commit"}, {"QUILLMERE_HOOKS=0"});
  EXPECT_EQ(entry.exitCode, 0);
  EXPECT_EQ(entry.out, "ℹ️  QUILLMERE_HOOKS=0: git hooks are off\n");
}

}  // namespace
}  // namespace quillmere

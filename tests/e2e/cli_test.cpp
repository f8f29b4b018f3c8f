// The command tree end to end: help, version, hook lines, flag parsing and
// the error flow, through the built binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

// Splitting text that ends in a newline leaves one empty string at the end, and only that one is
// dropped: "a\nb\n" gives two entries. Blank lines elsewhere stay, so back() is the last line
// printed.
std::vector<std::string> lines(const std::string& s) {
  auto v = strings::Split(s, '\n');
  if (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

TEST(Cli, RootAndGroupsWithoutSubcommandPrintHelp) {
  // The first element spells out its type so that the loop can deduce it; the other braced lists
  // then convert to it. The empty vector is the bare program name.
  for (auto args : {std::vector<std::string>{}, {"hook", "git"}, {"config"}, {"hook"}}) {
    SCOPED_TRACE(strings::Join(args, " "));
    auto r = RunQuillmere(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
  auto root = RunQuillmere({"--help"});
  EXPECT_EQ(root.exitCode, 0);
  EXPECT_NE(root.out.find("A tool for managing configuration and binaries"), std::string::npos);
  auto lint = RunQuillmere({"lint", "--help"});
  // Matched with its column spacing, so a change to the layout of the flag table fails here too.
  EXPECT_NE(lint.out.find("  --explain=detailed Show detailed plan with file lists"),
            std::string::npos);
  EXPECT_NE(lint.out.find("quillmere lint [files...]"), std::string::npos);
}

// A word after a command is that command's argument, never a command of a
// level above it.
TEST(Cli, WordsAfterACommandAreItsArguments) {
  // "config" is both a command and, through the file written below, a directory in the repository,
  // which makes the word ambiguous on purpose.
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  dir.Write("config/a.txt", "x\n");
  auto fix = RunQuillmere({"fix", "config"}, dir.path());
  EXPECT_EQ(fix.out.find("No files specified"), std::string::npos) << fix.out;
  // "version" as a command exits with 0, so status 1 and the missing app's name show that exec
  // kept the word for itself.
  auto exec = RunQuillmere({"exec", "version"}, dir.path());
  EXPECT_EQ(exec.exitCode, 1);
  EXPECT_NE(exec.err.find("app 'version' not found"), std::string::npos) << exec.err;
  // After help, the words name a command path instead, and it may be more than one level deep.
  auto help = RunQuillmere({"help", "lint"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("quillmere lint [files...]"), std::string::npos) << help.out;
  auto nested = RunQuillmere({"help", "config", "show"});
  EXPECT_NE(nested.out.find("quillmere config show"), std::string::npos) << nested.out;
}

// Standard output of --explain=json is JSON alone, and nothing carries
// escape codes when output is not a colour terminal.
TEST(Cli, MachineOutputIsCleanAndPipesHaveNoColour) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  // The layer declares tool t, which runs an app t that is just the shell command true, on *.txt
  // files. With a.txt present, lint has real work and succeeds.
  dir.Write("quillmere.ts", R"TS(
console.log("layer says hi");
function getConfig(c: any) {
  return { ...c, apps: { ...c.apps, t: { shell: { name: "true" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { t: { name: "t", operations: { lint: { command: "t", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } } } };
}
)TS");
  dir.Write("a.txt", "a\n");
  auto plan = RunQuillmere({"lint", "--explain=json"}, dir.path());
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  // The whole string has to parse, so a single stray line on standard output fails this. That is
  // why the layer's console line is expected on standard error.
  EXPECT_TRUE(nlohmann::json::accept(plan.out)) << plan.out;
  EXPECT_NE(plan.err.find("[JS LOG] [layer says hi]"), std::string::npos) << plan.err;
  // Both runs write to pipes, so neither may contain an escape code, with or without NO_COLOR.
  for (auto env : {std::vector<std::string>{"QUILLMERE_LOG_LEVEL=debug"},
                   {"QUILLMERE_LOG_LEVEL=debug", "NO_COLOR=1"}}) {
    auto r = RunQuillmere({"lint"}, dir.path(), env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Proves that log lines were written at all; without them the search for the escape byte below
    // would pass for nothing.
    EXPECT_NE(r.err.find("DEBUG"), std::string::npos);
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.err;
  }
  // Our lines lose their leading emoji in a pipe; what scripts print stays.
  auto plain = RunQuillmere({"lint"}, dir.path(), {"QUILLMERE_EMOJI"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  // The newline at the start of the pattern makes the words begin the line, so neither an emoji
  // nor a leftover space can stand before them.
  EXPECT_NE(plain.out.find("\nDetected project types: [any]\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\nOperation complete\n"), std::string::npos) << plain.out;
  for (const char* emoji : {"📦", "✅", "🚀", "📊", "ℹ"})
    EXPECT_EQ(plain.out.find(emoji), std::string::npos) << emoji << "\n" << plain.out;
  // Without --explain=json the console line goes to standard output.
  EXPECT_NE(plain.out.find("[JS LOG] [layer says hi]"), std::string::npos);
}

TEST(Cli, Version) {
  auto r = RunQuillmere({"version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "quillmere version 0.0.1-alpha-45\n");
  // Extra words are accepted here and change nothing, unlike the extra argument to devtools
  // github-binary further down.
  EXPECT_EQ(RunQuillmere({"version", "ignored"}).out, r.out);
}

TEST(Cli, HookCommandsAnnounceThemselves) {
  auto pre = RunQuillmere({"hook", "git", "pre-commit"});
  EXPECT_EQ(pre.exitCode, 0);
  EXPECT_EQ(
      pre.out,
      "Git pre-commit hook triggered\nNote: Hook logic is configured in quillmere config.js\n");
  // Git passes this hook the path of the message file, so the command has to take an argument, and
  // the output does not mention it.
  auto msg = RunQuillmere({"hook", "git", "commit-msg", ".git/COMMIT_EDITMSG"});
  EXPECT_EQ(msg.exitCode, 0);
  EXPECT_EQ(
      msg.out,
      "Git commit-msg hook triggered\nNote: Hook logic is configured in quillmere config.js\n");
  auto npm = RunQuillmere({"hook", "npm", "postinstall"});
  EXPECT_EQ(npm.exitCode, 0);
  EXPECT_EQ(npm.out, "Running npm postinstall hook...\n");
  // Every name of both tables is a command.
  auto git = RunQuillmere({"hook", "git", "--help"});
  // A sample of names is looked up in the help listing; these hooks are not run.
  for (auto* name : {"applypatch-msg", "post-index-change", "push-to-checkout", "pre-auto-gc"})
    EXPECT_NE(git.out.find(name), std::string::npos) << name;
  auto npmHelp = RunQuillmere({"hook", "npm", "--help"});
  for (auto* name : {"prepublishOnly", "postpack", "postrestart"})
    EXPECT_NE(npmHelp.out.find(name), std::string::npos) << name;
}

// A failing command: "Error: <msg>", the usage for a command-line mistake,
// then the message alone; status 1. A command that was run and failed shows
// no usage: it would only hide the reason.
void expectErrorFlow(const testing::CmdResult& r, bool usage = true) {
  EXPECT_EQ(r.exitCode, 1);
  auto errLines = lines(r.err);
  // A fatal assertion leaves only this helper, not the calling test. It also guards front() and
  // back(), and two lines are the least that can hold both the prefixed and the bare message.
  ASSERT_GE(errLines.size(), 2u) << r.err;
  ASSERT_EQ(errLines.front().rfind("Error: ", 0), 0u) << r.err;
  // 7 is the length of "Error: ", so "Error: bad flag" leaves "bad flag", which has to be the last
  // line as well.
  std::string msg = errLines.front().substr(7);
  EXPECT_EQ(errLines.back(), msg);
  EXPECT_EQ(r.err.find("Usage:") != std::string::npos, usage) << r.err;
}

TEST(Cli, ParserAndActionErrorsFollowOneFlow) {
  auto extra = RunQuillmere({"devtools", "github-binary", "extra"});
  expectErrorFlow(extra);
  EXPECT_NE(extra.err.find("extra"), std::string::npos);
  // The separator does not smuggle the word past the argument check.
  expectErrorFlow(RunQuillmere({"devtools", "github-binary", "--", "extra"}));
  expectErrorFlow(RunQuillmere({"no-such-command"}));
  expectErrorFlow(RunQuillmere({"lint", "--no-such-flag"}));
  testing::TempDir dir;
  // The command line is valid and the failure comes from loading the layer, hence no usage text.
  auto failing =
      RunQuillmere({"config", "show", "--config", "/nonexistent/quillmere-layer.ts"}, dir.path());
  expectErrorFlow(failing, false);
  EXPECT_EQ(failing.out, "");
}

// The lint handler logs what it received at debug level. Run outside any
// repository so that nothing is planned or run.
std::string runRequest(const std::vector<std::string>& args) {
  testing::TempDir dir;
  auto r = RunQuillmere(args, dir.path(), {"QUILLMERE_LOG_LEVEL=debug"});
  // Cuts off whatever was logged before the request. If the record is absent, all of standard
  // error is returned, so the failing expectation shows what happened instead.
  auto pos = r.err.find("run requested");
  return pos == std::string::npos ? r.err : r.err.substr(pos);
}

TEST(Cli, ExplainTakesAValueOnlyInTheJoinedForm) {
  // Split by a space, the flag stands alone and means "summary", while "json" becomes a file to
  // lint.
  auto bare = runRequest({"lint", "--explain", "json"});
  EXPECT_NE(bare.find("\"files\":[\"json\"]"), std::string::npos) << bare;
  EXPECT_NE(bare.find("\"explain\":\"summary\""), std::string::npos) << bare;
  auto joined = runRequest({"lint", "--explain=json"});
  EXPECT_NE(joined.find("\"files\":[]"), std::string::npos) << joined;
  EXPECT_NE(joined.find("\"explain\":\"json\""), std::string::npos) << joined;
  auto none = runRequest({"fix", "a.go", "--file-scoped", "--tools", "x,y"});
  // One long substring also fixes the order of the fields and the empty values of the flags that
  // were not given.
  EXPECT_NE(none.find("\"operation\":\"fix\",\"files\":[\"a.go\"],\"explain\":\"\",\"fileScoped\":"
                      "true,\"since\":\"\",\"tools\":\"x,y\""),
            std::string::npos)
      << none;
}

TEST(Cli, ConfigFlagIsPersistentRepeatableAndCommaSplit) {
  // A comma list, a repeated flag, and a flag on both sides of the command must all give a.ts
  // before b.ts.
  for (auto args : {std::vector<std::string>{"lint", "--config", "a.ts,b.ts"},
                    {"lint", "--config", "a.ts", "--config", "b.ts"},
                    {"--config", "a.ts", "lint", "--config=b.ts"}}) {
    SCOPED_TRACE(strings::Join(args, " "));
    auto r = runRequest(args);
    EXPECT_NE(r.find("\"configPaths\":[\"a.ts\",\"b.ts\"]"), std::string::npos) << r;
  }
  // A space does not split this value.
  auto bin = runRequest({"lint", "--binary-command", "npx quillmere"});
  EXPECT_NE(bin.find("\"binaryCommand\":\"npx quillmere\""), std::string::npos) << bin;
}

TEST(Cli, ExecPassesArgumentsOnlyAfterTheSeparator) {
  // Without the separator the flag is parsed as one of exec's own and refused.
  auto rejected = RunQuillmere({"exec", "app", "--version"});
  expectErrorFlow(rejected);
  EXPECT_NE(rejected.err.find("--version"), std::string::npos);
  testing::TempDir dir;
  auto passed =
      RunQuillmere({"exec", "app", "--", "--version"}, dir.path(), {"QUILLMERE_LOG_LEVEL=debug"});
  // The separator itself is not among the logged arguments. No app of that name is set up, so only
  // the log record is checked.
  EXPECT_NE(passed.err.find("\"args\":[\"app\",\"--version\"]"), std::string::npos) << passed.err;
}

TEST(Cli, BashCompletionCompletesHookNames) {
  // Sets by hand the variables bash fills on a TAB, calls the completion function and prints its
  // replies in brackets. COMP_CWORD counts from 0, so 3 points at "pre-c".
  std::string script =
      "source <(\"" + testing::QuillmereBinary() +
      "\" completion bash)\n"
      "complete -p quillmere\n"
      "COMP_WORDS=(quillmere hook git pre-c); COMP_CWORD=3; _quillmere; echo "
      "\"[${COMPREPLY[*]}]\"\n"
      "COMP_WORDS=(quillmere --config x.ts li); COMP_CWORD=3; _quillmere; echo "
      "\"[${COMPREPLY[*]}]\"\n"
      "COMP_WORDS=(quillmere lint --ex); COMP_CWORD=2; _quillmere; echo \"[${COMPREPLY[*]}]\"\n";
  auto r = testing::RunCmd({"bash", "-c", script});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto out = lines(r.out);
  // One line from complete -p and one from each of the three echo commands; fatal, because the
  // indexes below rely on it.
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], "complete -o default -F _quillmere quillmere");
  EXPECT_EQ(out[1], "[pre-commit]");
  // The flag and its value before the word are skipped, so "li" still completes as a command.
  EXPECT_EQ(out[2], "[lint]");
  EXPECT_EQ(out[3], "[--explain]");
  // For these shells the generated script is only searched for a hook name, not executed.
  for (auto* shell : {"zsh", "fish"}) {
    auto s = RunQuillmere({"completion", shell});
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_NE(s.out.find("pre-commit"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere

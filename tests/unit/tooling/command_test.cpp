/*
 * Checks the steps from a configured command to a process: placeholders in the arguments are
 * expanded, long file lists are split to fit a command length limit, and the launch options and
 * printable command string are built. The functions are called directly, so no process is started.
 */
#include "tooling/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings.hpp"

namespace quillmere::tooling {
namespace {

TEST(Placeholders, ExpansionRules) {
  // An argument that is just "{files}" becomes one argument per file and vanishes when there are
  // none; inside a longer argument the names are joined with spaces. "{file}" stays as it is when
  // no file is given. Inserted names are not expanded again, so a file called "{root}" keeps its
  // name, and a name starting with a dash gets "./" in front so that a tool cannot take it for an
  // option.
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
      {{"{file}", "{files}"}, "-f", {"-f", "g"}, {"./-f", "./-f", "g"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(strings::Join(r.args, " "));
    EXPECT_EQ(replacePlaceholders(r.args, r.file, r.files, "/repo", "/repo/sub"), r.want);
  }
}

TEST(Chunking, StaysWithinTheLimit) {
  ::setenv("QUILLMERE_MAX_CMD_LENGTH", "30", 1);
  // The command string without "{files}" is "tool123456789012345 ": a base of 20.
  // Files of 4 bytes: 20+5+5 = 30 stays within the limit, a third would reach 35.
  CommandInfo info{"binary", "tool123456789012345", {}, {}};
  auto chunks =
      chunkFilesByCommandLength({"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {"{files}"}, info);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(chunks[2], (std::vector<std::string>{"eeee"}));
  // The long name costs 20+41 = 61 and exceeds the limit even alone. It is still kept, in a chunk
  // of its own, which separates "a" from "b".
  auto huge = chunkFilesByCommandLength({"a", std::string(40, 'x'), "b"}, {"{files}"}, info);
  EXPECT_EQ(huge.size(), 3u);
  EXPECT_TRUE(chunkFilesByCommandLength({}, {"{files}"}, info).empty());
  ::unsetenv("QUILLMERE_MAX_CMD_LENGTH");
}

TEST(LaunchOptions, ShellAppsPutTheirArgumentsFirstAndOverrideTheEnvironment) {
  ::setenv("QM_LAUNCH_A", "inherited", 1);
  CommandInfo shell{"shell", "/bin/sh", {"-c", "x", "sh"}, {{"QM_LAUNCH_A", "configured"}}};
  auto o = launchOptions(shell, {"f"}, "/w", {});
  EXPECT_EQ(o.argv, (std::vector<std::string>{"/bin/sh", "-c", "x", "sh", "f"}));
  EXPECT_EQ(o.cwd, "/w");
  EXPECT_TRUE(o.ownGroup);
  ASSERT_TRUE(o.env);
  // The configured value replaces the inherited one; two entries for one name would leave the
  // choice to the program reading them.
  EXPECT_EQ(std::count(o.env->begin(), o.env->end(), "QM_LAUNCH_A=configured"), 1);
  EXPECT_EQ(std::count(o.env->begin(), o.env->end(), "QM_LAUNCH_A=inherited"), 0);
  // A binary's registry arguments are not part of its command line.
  CommandInfo binary{"binary", "tool", {"ignored"}, {}};
  EXPECT_EQ(launchOptions(binary, {"f"}, "/w", {}).argv, (std::vector<std::string>{"tool", "f"}));
  // Without configured variables no environment list is built at all.
  EXPECT_FALSE(launchOptions(binary, {}, "/w", {}).env);
  EXPECT_EQ(formatCommandString(shell, {"a b"}), "/bin/sh -c x sh 'a b'");
  ::unsetenv("QM_LAUNCH_A");
}

}  // namespace
}  // namespace quillmere::tooling

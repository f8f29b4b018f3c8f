// core.excludesFile read from the configuration files must be what `git
// config --path` says, and where the files leave any doubt git is asked.
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/support.hpp"
#include "traverser/git_config.hpp"
#include "traverser/git_dir.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::RunCmd;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

struct Case {
  const char* name;
  const char* system = "";  // text of a GIT_CONFIG_SYSTEM file, when not empty
  const char* xdg = "";     // the XDG configuration file
  const char* home = "";    // ~/.gitconfig
  const char* local = "";   // appended to the repository's configuration
  bool fast = true;         // answered from the files, without git
  bool xdgUnset = false;    // XDG_CONFIG_HOME unset: ~/.config/git/config
  const char* env = "";     // one more variable, NAME=value
};

const Case kCases[] = {
    {"unset"},
    {"global only", "", "", "[core]\n\texcludesFile = /g/ignore\n"},
    {"local over global", "", "", "[core]\n\texcludesFile = /g\n", "[core]\n\texcludesfile = /l\n"},
    {"home file after the XDG one", "", "[core]\nexcludesFile=/x\n", "[core]\nexcludesFile=/h\n"},
    {"XDG unset", "", "", "", "", true, true},
    {"system then global", "[core]\n\texcludesFile = /s\n", "[core]\n\texcludesFile = /x\n"},
    {"system alone", "[core]\n\texcludesFile = /s\n"},
    {"home expanded", "", "", "[core]\n\texcludesFile = ~/my ignore\n"},
    {"relative to the root", "", "", "", "[core]\n\texcludesFile = rel/ignore  \n"},
    {"inline comments, other sections", "", "", "[core] # here\n\texcludesFile = /a#b\n",
     "[remote \"origin\"]\n\turl = /r.git\n[CORE]\n\tExcludesFILE = /c ; why\n"},
    {"empty value", "", "", "[core]\n\texcludesFile =\n"},
    {"quoted value", "", "", "[core]\n\texcludesFile = \"/q x\"\n", "", false},
    {"line continuation", "", "", "[core]\n\texcludesFile = /a\\\nb\n", "", false},
    {"include", "", "", "[include]\n\tpath = more\n", "", false},
    {"value after the header", "", "", "[core] excludesFile = /one\n", "", false},
    {"key without value", "", "", "[core]\n\texcludesFile\n", "", false},
    {"key before any section", "", "", "excludesFile = /z\n[core]\n", "", false},
    {"settings in the environment", "", "", "[core]\n\texcludesFile = /h\n", "", false, false,
     "GIT_CONFIG_PARAMETERS='core.excludesfile'='/p'"},
};

// What the walk would use, derived from git's own output: its default
// file when the key is unset, none when git fails.
std::string fromGit(const std::string& root, const std::string& xdgDir, const std::string& home) {
  auto r = RunCmd({"git", "config", "--path", "--get", "core.excludesFile"}, root);
  if (r.exitCode == 1)
    return xdgDir.empty() ? fs::Join(home, ".config/git/ignore") : fs::Join(xdgDir, "git/ignore");
  if (r.exitCode != 0) return "";  // git refuses the configuration
  std::string out = r.out.substr(0, r.out.find('\n'));
  return out.empty() ? out : fs::Clean(fs::IsAbs(out) ? out : fs::Join(root, out));
}

TEST(GitConfigTest, AnswerEqualsGitsAndAsksGitOnlyWhenUnclear) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string root = t.Sub("repo"), home = t.Sub("home"), xdg = t.Sub("xdg");
    t.Write("repo/.keep", "");
    quillmere::testing::InitGitRepo(root);
    t.Write("xdg/git/config", c.xdg);
    t.Write(c.xdgUnset ? "home/.config/git/config" : "home/.keep",
            c.xdgUnset ? "[core]\n\texcludesFile = /dot-config\n" : "");
    t.Write("home/.gitconfig", c.home);
    t.Write("home/more", "[core]\n\texcludesFile = /included\n");
    std::string config = quillmere::testing::ReadFile(root + "/.git/config");
    quillmere::testing::WriteFile(root + "/.git/config", config + c.local);

    ScopedEnv env;
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", c.xdgUnset ? std::nullopt : std::optional(xdg));
    if (*c.system) {
      env.Set("GIT_CONFIG_NOSYSTEM", std::nullopt);
      env.Set("GIT_CONFIG_SYSTEM", t.Write("system", c.system));
    } else {
      env.Set("GIT_CONFIG_NOSYSTEM", "1");
    }
    std::string extra = c.env;
    if (!extra.empty()) {
      size_t eq = extra.find('=');
      env.Set(extra.substr(0, eq), extra.substr(eq + 1));
    }

    const std::string want = fromGit(root, c.xdgUnset ? "" : xdg, home);
    EXPECT_EQ(ReadExcludesFileSetting(root, root + "/.git", root + "/.git").has_value(), c.fast);
    EXPECT_EQ(GlobalExcludesFile({}, root, FindGitDirFiles(root)), want);
    if (c.fast) {
      // With no git to start, the answer must still be git's.
      env.Set("PATH", t.Sub("no-programs"));
      EXPECT_EQ(GlobalExcludesFile({}, root, FindGitDirFiles(root)), want);
    }
  }
}

// A linked worktree reads the configuration its main repository holds.
TEST(GitConfigTest, LinkedWorktreeReadsTheSharedConfiguration) {
  TempDir t;
  const std::string main = t.Sub("main"), linked = t.Sub("linked");
  t.Write("main/a.txt", "");
  quillmere::testing::InitGitRepo(main);
  quillmere::testing::Sh(
      "git add a.txt && git commit -qm a && git worktree add -q ../linked && "
      "git config core.excludesFile shared-ignore",
      main);
  ScopedEnv env;
  env.Set("HOME", t.Sub("home"));
  env.Set("GIT_CONFIG_NOSYSTEM", "1");
  GitDirFiles g = FindGitDirFiles(linked);
  ASSERT_TRUE(ReadExcludesFileSetting(linked, g.gitDir, g.commonDir).has_value());
  EXPECT_EQ(GlobalExcludesFile({}, linked, FindGitDirFiles(linked)), linked + "/shared-ignore");
  EXPECT_EQ(GlobalExcludesFileFromGit({}, linked), linked + "/shared-ignore");
}

// An empty setting names no file; git then reads no global exclude file
// at all, not its default one.
TEST(GitConfigTest, EmptySettingReadsNoFile) {
  TempDir t;
  const std::string root = t.Sub("repo");
  t.Write("repo/a.txt", "");
  t.Write("xdg/git/ignore", "a.txt\n");
  t.Write("home/.gitconfig", "[core]\n\texcludesFile =\n");
  quillmere::testing::InitGitRepo(root);
  ScopedEnv env;
  env.Set("HOME", t.Sub("home"));
  env.Set("XDG_CONFIG_HOME", t.Sub("xdg"));
  env.Set("GIT_CONFIG_NOSYSTEM", "1");
  EXPECT_EQ(RunCmd({"git", "check-ignore", "-q", "a.txt"}, root).exitCode, 1);
  EXPECT_EQ(GlobalExcludesFile({}, root, FindGitDirFiles(root)), "");
  EXPECT_EQ(GlobalExcludesFileFromGit({}, root), "");
}

}  // namespace
}  // namespace quillmere::traverser

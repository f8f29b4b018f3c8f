/*
 * Builds real git repositories in temporary directories and checks what is found out about them:
 * the repository root, then the facts collected for a working directory. For the root, git's own
 * answer is the yardstick, both for the lookup that does without git and for the one that may ask
 * it. The tests change state of the whole process (working directory, PWD, GIT_DIR and other
 * variables) and put it back or clear it, so they must not run as threads of one process.
 */
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "facts/facts.hpp"
#include "facts/git_root.hpp"
#include "facts/top_level.hpp"
#include "support/support.hpp"

namespace quillmere::facts {
namespace {

using testing::InitGitRepo;
using testing::Sh;
using testing::TempDir;

// Runs the body with the process in `dir`, $PWD set to it, and restores both.
class InDir {
 public:
  // The old directory is read in the initializer list, before chdir moves away from it. PWD gets
  // `dir` exactly as spelled, so a path through a symlink stays visible there, while
  // current_path() would give the resolved one.
  explicit InDir(const std::string& dir) : oldCwd_(std::filesystem::current_path().string()) {
    const char* pwd = ::getenv("PWD");
    oldPwd_ = pwd ? pwd : "";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("PWD", dir.c_str(), 1);
  }
  ~InDir() {
    EXPECT_EQ(::chdir(oldCwd_.c_str()), 0);
    ::setenv("PWD", oldPwd_.c_str(), 1);
  }

 private:
  std::string oldCwd_, oldPwd_;
};

void commitAll(const std::string& dir) { Sh("git add -A && git commit -qm init", dir); }

TEST(GitRoot, FindsTopLevelFromRootAndSubdirectory) {
  TempDir t;
  InitGitRepo(t.path());
  t.Write("a/b/file.txt", "x");
  EXPECT_EQ(GetGitRoot({}, t.path()).value(), t.path());
  EXPECT_EQ(GetGitRoot({}, t.Sub("a/b")).value(), t.path());
}

TEST(GitRoot, FailsOutsideRepository) {
  TempDir t;
  auto r = GetGitRoot({}, t.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("exit status 128"), std::string::npos) << r.error().message();
}

// The lookup goes from superproject to superproject until there is none: outer/mid/sub leads to
// outer/mid and that to outer.
TEST(GitRoot, ClimbsOutOfSubmodulesNestedTwice) {
  TempDir t;
  std::string inner = t.Sub("inner"), middle = t.Sub("middle"), outer = t.Sub("outer");
  for (const auto& d : {inner, middle, outer}) {
    std::filesystem::create_directories(d);
    InitGitRepo(d);
    testing::WriteFile(d + "/README", d);
    // A submodule needs a commit to check out, so each repository gets one before it is added
    // anywhere.
    commitAll(d);
  }
  // By default git refuses to clone submodules from local paths, hence the setting on each command
  // that clones one.
  const std::string add = "git -c protocol.file.allow=always submodule add -q ";
  Sh(add + inner + " sub", middle);
  commitAll(middle);
  Sh(add + middle + " mid", outer);
  // Adding mid does not fetch the submodule inside it; the recursive update fills outer/mid/sub.
  Sh("git -c protocol.file.allow=always submodule update -q --init --recursive", outer);
  EXPECT_EQ(GetGitRoot({}, outer + "/mid").value(), outer);
  EXPECT_EQ(GetGitRoot({}, outer + "/mid/sub").value(), outer);
  // The cheap guess stops at the nearest ".git", file or directory.
  EXPECT_EQ(GuessGitRoot(outer + "/mid/sub"), outer + "/mid/sub");
  EXPECT_EQ(GuessGitRoot(outer), outer);
  // The directory holding the three repositories is none itself, so the guess ends empty.
  EXPECT_EQ(GuessGitRoot(t.path()), "");
}

// Where no directory above the top level holds a repository, git is not
// asked for a superproject; the root must still be git's top level.
TEST(GitRoot, LinkedWorktreeAndWorkTreeNamedFromOutside) {
  TempDir t;
  const std::string outer = t.Sub("outer"), nested = t.Sub("outer/nested"), away = t.Sub("away");
  for (const auto& d : {outer, nested, away}) std::filesystem::create_directories(d);
  InitGitRepo(outer);
  testing::WriteFile(outer + "/README", "o");
  commitAll(outer);
  // The linked worktree lies beside outer and has a ".git" file instead of a directory.
  Sh("git worktree add -q ../linked", outer);
  EXPECT_EQ(GetGitRoot({}, t.Sub("linked")).value(), t.Sub("linked"));
  // A repository inside another one's work tree, not a submodule of it.
  InitGitRepo(nested);
  testing::WriteFile(nested + "/n.txt", "n");
  commitAll(nested);
  // outer does not record nested as a submodule, so the lookup must stop here although a
  // repository lies above.
  EXPECT_EQ(GetGitRoot({}, nested).value(), nested);
  ::setenv("GIT_DIR", (nested + "/.git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", nested.c_str(), 1);
  auto fromAway = GetGitRoot({}, away);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  // Checked only after both variables are cleared, so that git commands of later tests do not see
  // them. With the two set, the top level is the named work tree, even though `away` lies outside
  // it.
  EXPECT_EQ(fromAway.value(), nested);
}

// The top level found without git is git's own, and where it is not plain
// to see, git is asked; either way GetGitRoot says what git says.
TEST(GitRoot, PlainTopLevelIsGitsOwn) {
  struct Case {
    const char* name;
    const char* setup;  // run in the repository
    const char* from;   // where to look, relative to it
    bool plain;         // whether it must be found without git
  };
  // The last two rows differ in what git does with the ".git" it meets: the empty directory s/.git
  // is passed over and r stays the top level, while the file f/.git leads to a repository and
  // makes f the top level.
  const Case cases[] = {
      {"at the root", "true", ".", true},
      {"in a subdirectory", "mkdir -p a/b", "a/b", true},
      {"through a link", "mkdir -p a/b && ln -s a/b lnk", "lnk", true},
      {"inside the git directory", "true", ".git/refs", false},
      {"core.worktree", "mkdir -p wt && git config core.worktree \"$PWD/wt\"", ".", false},
      {"bare", "git config core.bare true", ".", false},
      {"an include", "echo '[include] path = extra' >> .git/config", ".", false},
      {"a .git directory that is no repository", "mkdir -p s/.git", "s", false},
      {"a .git file", "mkdir -p f && echo 'gitdir: ../.git' > f/.git", "f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string repo = t.Sub("r");
    std::filesystem::create_directories(repo);
    InitGitRepo(repo);
    Sh(c.setup, repo);
    const std::string from = repo + "/" + c.from;
    // Where there is no work tree, as in .git/refs or a bare repository, rev-parse fails and the
    // shell prints "failed" instead, which the check below takes to mean that GetGitRoot must fail
    // too.
    const std::string git(
        strings::TrimSpace(Sh("git rev-parse --show-toplevel 2>/dev/null || echo failed", from)));
    auto plain = PlainTopLevel(from);
    if (c.plain) {
      EXPECT_TRUE(plain.has_value());
    }
    // Rows not marked plain may still get an answer without git; it only has to be the same as
    // git's.
    if (plain) {
      EXPECT_EQ(*plain, git);
    }
    auto root = GetGitRoot({}, from);
    if (git == "failed") {
      EXPECT_FALSE(root);
    } else {
      EXPECT_EQ(root.value(), git);
    }
  }
  // Told where the repository is, git decides.
  TempDir t;
  InitGitRepo(t.path());
  ::setenv("GIT_DIR", (t.path() + "/.git").c_str(), 1);
  EXPECT_FALSE(PlainTopLevel(t.path()).has_value());
  ::unsetenv("GIT_DIR");
}

TEST(Facts, CollectAtRootInSubdirectoryAndOutside) {
  TempDir t;
  std::filesystem::create_directories(t.Sub("repo/pkg"));
  InitGitRepo(t.Sub("repo"));
  std::filesystem::create_directories(t.Sub("outside"));
  struct Row {
    std::string dir, gitRoot, projectRoot;
    bool inRepo, monorepo;
  } rows[] = {
      {t.Sub("repo"), t.Sub("repo"), t.Sub("repo"), true, false},
      {t.Sub("repo/pkg"), t.Sub("repo"), t.Sub("repo"), true, true},
      {t.Sub("outside"), "", t.Sub("outside"), false, false},
  };
  // IsMonorepo is expected when the working directory lies in a repository but is not its root.
  // Outside a repository GitRoot is empty and ProjectRoot falls back to the working directory.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dir);
    // Restored at the end of each pass, so the process has left the temporary tree before `t` is
    // destroyed.
    InDir in(row.dir);
    auto f = Collect({}, "").value();
    EXPECT_EQ(f.CWD, row.dir);
    EXPECT_EQ(f.GitRoot, row.gitRoot);
    EXPECT_EQ(f.ProjectRoot, row.projectRoot);
    EXPECT_EQ(f.IsInGitRepo, row.inRepo);
    EXPECT_EQ(f.IsMonorepo, row.monorepo);
    EXPECT_EQ(f.PackageName, "quillmere");
    EXPECT_TRUE(std::filesystem::path(f.BinaryPath).is_absolute());
  }
}

// CWD keeps the spelling with the link, taken from PWD, while git reports the resolved path. The
// two differ, so the repository's own root counts as a monorepo here.
TEST(Facts, SymlinkedWorkingDirectoryCountsAsMonorepo) {
  TempDir t;
  std::filesystem::create_directories(t.Sub("repo"));
  InitGitRepo(t.Sub("repo"));
  std::filesystem::create_directory_symlink(t.Sub("repo"), t.Sub("link"));
  InDir in(t.Sub("link"));
  auto f = Collect({}, "").value();
  EXPECT_EQ(f.CWD, t.Sub("link"));
  EXPECT_EQ(f.GitRoot, t.Sub("repo"));
  EXPECT_TRUE(f.IsMonorepo);
}

// An explicit argument wins over the variable, and the variable over the path of the binary.
TEST(Facts, BinaryCommandPrecedence) {
  const char* old = ::getenv("QUILLMERE_BINARY_COMMAND");
  // Copied at once, since setenv and unsetenv may invalidate the text `old` points to; later `old`
  // only tells whether there was a value to put back.
  std::string saved = old ? old : "";
  ::setenv("QUILLMERE_BINARY_COMMAND", "from-env", 1);
  EXPECT_EQ(Collect({}, "npx quillmere").value().BinaryCommand, "npx quillmere");
  EXPECT_EQ(Collect({}, "").value().BinaryCommand, "from-env");
  ::unsetenv("QUILLMERE_BINARY_COMMAND");
  auto f = Collect({}, "").value();
  EXPECT_EQ(f.BinaryCommand, f.BinaryPath);
  if (old) ::setenv("QUILLMERE_BINARY_COMMAND", saved.c_str(), 1);
}

TEST(Facts, EnvHoldsEveryVariable) {
  ::setenv("QM_FACTS_TEST_VAR", "a=b=c", 1);
  auto env = collectAllEnv();
  // The name ends at the first "="; the later ones belong to the value.
  EXPECT_EQ(env.at("QM_FACTS_TEST_VAR"), "a=b=c");
  EXPECT_EQ(env.count("PATH"), 1u);
  ::unsetenv("QM_FACTS_TEST_VAR");
}

}  // namespace
}  // namespace quillmere::facts

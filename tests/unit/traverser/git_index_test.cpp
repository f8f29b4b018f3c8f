// The index reader must give what `git ls-files --stage` gives, for every
// index version git writes, and leave to git what it cannot read itself.
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "support/support.hpp"
#include "traverser/git_index.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::RunCmd;
using quillmere::testing::Sh;
using quillmere::testing::TempDir;

// Flattens the entries to strings in the order they are held, so one vector comparison checks
// paths, order and the gitlink mark together.
std::vector<std::string> describe(const TrackedFiles& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries())
    out.push_back(std::string(e.path) + (e.gitlink ? " (gitlink)" : ""));
  return out;
}

TEST(GitIndex, ReadsEveryIndexVersionAsGitListsIt) {
  if (RunCmd({"git", "--version"}).exitCode != 0) GTEST_SKIP() << "git is not available";
  struct Case {
    const char* name;
    const char* setup;
    bool parsed;  // read directly, without git
  };
  const Case cases[] = {
      {"version 2", "git update-index --index-version 2", true},
      {"version 3, skip-worktree and intent-to-add entries",
       "git update-index --index-version 3 && git update-index --skip-worktree a/b.txt && "
       "echo n >new.txt && git add -N new.txt",
       true},
      {"version 4, prefix-compressed names", "git update-index --index-version 4", true},
      {"split index", "git update-index --split-index", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    quillmere::testing::InitGitRepo(t.path());
    // In byte order `-`, `.` and `/` follow one another, so git sorts four of these as a-b.txt,
    // a.txt, a/b.txt, a/b/c.txt.
    for (const char* f : {"a/b.txt", "a/b/c.txt", "a-b.txt", "a.txt", "z/deep/er/file name.txt"})
      t.Write(f, f);
    // The commit has to come first: `rev-parse HEAD` supplies the object id for `mod`, and mode
    // 160000 is what makes that entry a gitlink. It needs no directory on disk.
    Sh("git add -A && git commit -qm one && "
       "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),mod && " +
           std::string(c.setup),
       t.path());
    auto bytes = fs::ReadFile(t.Sub(".git/index"));
    ASSERT_TRUE(bytes);
    auto direct = ParseIndex(*bytes);
    EXPECT_EQ(direct.has_value(), c.parsed);

    auto listed = RunCmd({"git", "ls-files", "-z", "--stage"}, t.path());
    ASSERT_EQ(listed.exitCode, 0);
    auto want = describe(ParseLsFilesStage(listed.out));
    // Five files and the gitlink make six, or seven where the setup adds new.txt. Without this
    // floor two empty listings would count as equal.
    EXPECT_GE(want.size(), 6u);
    if (direct) {
      EXPECT_EQ(describe(*direct), want);
    }
    // This has to succeed for the split index too, where ParseIndex gave nothing.
    auto read = ReadTrackedFiles(t.path(), t.Sub(".git/index"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(describe(*read), want);
  }
}

TEST(GitIndex, RefusesDamagedIndexes) {
  TempDir t;
  quillmere::testing::InitGitRepo(t.path());
  t.Write("some/file.txt", "x");
  Sh("git add -A", t.path());
  auto bytes = *fs::ReadFile(t.Sub(".git/index"));
  ASSERT_TRUE(ParseIndex(bytes));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string badVersion = bytes;
  // Bytes 4 to 7 hold the version, big-endian, so index 7 is its low byte and the version becomes
  // 9.
  badVersion[7] = 9;
  std::string badPadding = bytes;
  // The header takes 12 bytes, the fixed part of the entry 62 and `some/file.txt` 13, so 87 is the
  // terminating NUL and 88 the padding byte changed here.
  badPadding[12 + 62 + 13 + 1] = 'x';  // after the first name's NUL
  const Case cases[] = {
      {"empty", ""},           {"signature", "DIRX" + bytes.substr(4)},
      {"version", badVersion}, {"truncated", bytes.substr(0, bytes.size() - 30)},
      {"padding", badPadding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseIndex(c.bytes));
  }
}

TEST(GitIndex, DirectoryViewsSeparateFilesDirectoriesAndSubmodules) {
  // The input is unsorted and names a/b.txt twice; the views below must come out sorted, with each
  // name once.
  TrackedFiles t({{"a/b.txt", false},
                  {"a-b.txt", false},
                  {"a/b/c.txt", false},
                  {"a/mod", true},
                  {"a/b-c/d", false},
                  {"top", false},
                  {"a/b.txt", false}});
  auto root = t.In(".");
  EXPECT_EQ(root.files, (std::vector<std::string_view>{"a-b.txt", "top"}));
  EXPECT_EQ(root.dirs, (std::vector<std::string_view>{"a"}));
  auto a = t.In("a");
  EXPECT_EQ(a.files, (std::vector<std::string_view>{"b.txt"}));
  // `b` comes before `b-c` by name, although the full path a/b-c/d sorts before a/b/c.txt.
  EXPECT_EQ(a.dirs, (std::vector<std::string_view>{"b", "b-c"}));
  EXPECT_EQ(a.gitlinks, (std::vector<std::string_view>{"mod"}));
  EXPECT_TRUE(t.InsideGitlink("a/mod"));
  EXPECT_TRUE(t.InsideGitlink("a/mod/x/y"));
  EXPECT_FALSE(t.InsideGitlink("a/b"));
  // A match needs whole path components: a/mo is a prefix of a/mod as text only.
  EXPECT_FALSE(t.InsideGitlink("a/mo"));
}

}  // namespace
}  // namespace quillmere::traverser

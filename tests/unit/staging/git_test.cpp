#include "staging/git.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::staging {
namespace {

using testing::Sh;
using testing::TempDir;

// The staged list names files exactly, renames by their new name, and tells
// which files still hold what is staged: only those, and never a file whose
// bytes or executable bit differ from the index, are left out of git's view.
TEST(StagedFiles, ListAndMatchAgainstTheIndex) {
  TempDir t;
  testing::InitGitRepo(t.path());
  t.Write("old name.txt", "moved\n");
  t.Write("edited.txt", "one\n");
  t.Write("mode.sh", "echo\n");
  Sh("git add -A && git commit -qm base", t.path());
  t.Write("same.txt", "staged as is\n");
  t.Write("edited.txt", "staged\n");
  t.Write("tab\tname.txt", "tab\n");
  t.Write("big.bin", std::string((4 << 20) + 1, 'x'));
  Sh("git mv 'old name.txt' 'new name.txt' && chmod +x mode.sh && git add -A", t.path());
  t.Write("edited.txt", "staged\nand more, not staged\n");
  Sh("chmod -x mode.sh && ln -s same.txt link && git add link", t.path());

  auto files = ListStagedFiles(t.path());
  ASSERT_TRUE(files) << files.error().message();
  std::map<std::string, bool> matches;
  for (const auto& f : *files) matches[f.path] = MatchesIndex(t.path(), f);
  EXPECT_EQ(matches, (std::map<std::string, bool>{
                         {"big.bin", false},  // left to git: too big to read here
                         {"edited.txt", false},
                         {"link", false},     // links are left to git
                         {"mode.sh", false},  // executable in the index only
                         {"new name.txt", true},
                         {"same.txt", true},
                         {"tab\tname.txt", true},
                     }));
  EXPECT_EQ(Paths(*files), *ListStaged(t.path()));

  // One diff names the files with unstaged changes and gives their patch,
  // which turns the index version into the working-tree one.
  auto named = DiffWithNames(t.path(), {"diff", "--binary"}, {"same.txt", "edited.txt", "mode.sh"});
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->names, (std::vector<std::string>{"edited.txt", "mode.sh"}));
  testing::WriteFile(t.Sub("the.patch"), (*named)->patch);
  Sh("git apply --check -R the.patch", t.path());
  auto none = DiffWithNames(t.path(), {"diff", "--binary"}, {"same.txt"});
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->names.empty() && (*none)->patch.empty());
}

}  // namespace
}  // namespace quillmere::staging

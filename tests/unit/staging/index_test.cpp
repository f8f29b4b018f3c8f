/*
 * Checks the reading and writing of git's index against git itself, in temporary repositories
 * built by shell commands. For the staged list, a script prepares an index, then git's answer and
 * the reader's are put into the same text form and compared; the reader may also decline by
 * returning no value. Further checks cover which index is read when the environment or a linked
 * worktree selects another one. The writer is tested by a round trip: entries visited in a real
 * index are written to a second file, and git must list both alike.
 */
#include "staging/index.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "staging/git.hpp"
#include "support/support.hpp"

namespace quillmere::staging {
namespace {

using testing::Sh;
using testing::TempDir;

// Puts mode, object name and path of each file on a line in list order, so one string comparison
// also catches a different order, and a failure prints both lists.
std::string describe(const std::vector<StagedFile>& files) {
  std::string out;
  for (const auto& f : files) out += f.mode + " " + f.id + " " + f.path + "\n";
  return out;
}

// The staged list read from the index is git's own list, byte for byte,
// mode and object name included; where the reader cannot vouch for the
// answer it declines and git is asked.
TEST(IndexStagedList, SameAsGitDiffCached) {
  // The script runs in the repository's root, on top of the base commit made in the loop below.
  struct Case {
    const char* name;
    const char* script;
    bool fast;  // whether the index must answer by itself
  };
  // The write-tree cases matter because git then records tree ids in the index, and a later add
  // drops those on the path from the file up to the root. After adding a.txt and dir/sub/c.txt,
  // the root, dir and dir/sub have no recorded tree, while deep keeps its own, so the change
  // staged there earlier must still be found. The missing-object case deletes the tree's loose
  // file, named by the id's first two digits as directory and the rest as file name.
  const Case cases[] = {
      {"nothing staged", "true", true},
      {"deep edit", "echo more >> deep/x/y/z.txt && git add deep", true},
      {"new file in a new directory", "mkdir -p n/e && echo n > n/e/w.txt && git add n", true},
      {"rename", "git mv dir/b.txt dir/sub/b2.txt", true},
      {"delete only", "git rm -q a.txt", true},
      {"mode change", "chmod +x a.txt && git add a.txt", true},
      {"file becomes a link", "rm a.txt && ln -s exec.sh a.txt && git add a.txt", true},
      {"odd names",
       "printf x > \"$(printf 't\\tab')\" && printf y > ' lead' && printf z > dir/é.txt"
       " && printf w > -dash && git add -A",
       true},
      {"version 4 index",
       "git update-index --index-version 4 && echo v >> dir/sub/c.txt && echo w > dir/new.txt"
       " && git add -A",
       true},
      {"staged then unstaged edit", "echo s >> a.txt && git add a.txt && echo u >> a.txt", true},
      {"soft reset", "echo c >> a.txt && git commit -qam second && git reset -q --soft HEAD~",
       true},
      // git commit writes the whole tree before its hooks run.
      {"whole tree written",
       "echo w >> dir/b.txt && mkdir n && echo n > n/x && git add -A && git write-tree >/dev/null",
       true},
      {"rename, whole tree", "git mv dir/b.txt dir/sub/b2.txt && git write-tree >/dev/null", true},
      {"file becomes a directory, whole tree",
       "git rm -q a.txt && mkdir a.txt && echo in > a.txt/in && git add a.txt"
       " && git write-tree >/dev/null",
       true},
      // Only the named paths: `git add -A` would stage again the racily clean
      // files just written and leave nothing of the tree valid.
      {"staged in several directories after a whole tree",
       "echo 1 >> dir/b.txt && echo 2 >> deep/x/y/z.txt && mkdir deep/new && echo q > deep/new/q"
       " && git add -A && git write-tree >/dev/null && echo 3 >> a.txt && echo 4 >> dir/sub/c.txt"
       " && git add a.txt dir/sub/c.txt",
       true},
      {"a whole new directory, then another file",
       "mkdir -p fresh/d && echo f > fresh/d/f.txt && git add fresh && git write-tree >/dev/null"
       " && echo a2 >> a.txt && git add a.txt",
       true},
      {"hard reset, then staged in several directories",
       "echo x >> dir/b.txt && git add dir && git write-tree >/dev/null && git reset -q --hard"
       " && echo y >> dir/sub/c.txt && echo z >> deep/x/y/z.txt"
       " && git add dir/sub/c.txt deep/x/y/z.txt",
       true},
      {"more trees to compare than is worth it",
       "for d in d1 d2 d3 d4 d5; do mkdir $d && echo $d > $d/f; done && git add d1 d2 d3 d4 d5"
       " && git write-tree >/dev/null && echo a5 >> a.txt && git add a.txt",
       false},
      {"a submodule entry, whole tree",
       "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),sub"
       " && git write-tree >/dev/null",
       false},
      {"whole tree missing from the objects",
       "echo m >> dir/b.txt && git add dir && t=$(git write-tree)"
       " && rm -f .git/objects/$(echo $t | cut -c1-2)/$(echo $t | cut -c3-)",
       false},
      {"tree read again", "git read-tree HEAD && echo r >> dir/b.txt && git add dir", false},
      {"intent to add",
       "echo i > ita.txt && git add -N ita.txt && echo m >> a.txt && git add a.txt", false},
      {"merge conflict",
       "git checkout -qb side && echo side > a.txt && git commit -qam side && git checkout -q - && "
       "echo main > a.txt && git commit -qam main && (git merge -q side >/dev/null 2>&1 || true)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each case keeps one script's staged files, branches or index version
    // out of the next.
    TempDir t;
    testing::InitGitRepo(t.path());
    Sh("mkdir -p dir/sub deep/x/y && echo a > a.txt && echo b > dir/b.txt && echo c > "
       "dir/sub/c.txt && echo z > deep/x/y/z.txt && printf 'echo\\n' > exec.sh && chmod +x "
       "exec.sh && ln -s a.txt link && git add -A && git commit -qm base",
       t.path());
    Sh(c.script, t.path());
    // Git's own answer is the reference, so the table needs no expected lists.
    auto byGit = ListStagedByGit(t.path());
    ASSERT_TRUE(byGit) << byGit.error().message();
    auto fromIndex = ListStagedFromIndex(t.path());
    // A case marked false may decline or answer; an answer is still compared below. A failed
    // ASSERT ends the whole test, so later cases do not run.
    if (c.fast) {
      ASSERT_TRUE(fromIndex.has_value());
    }
    if (fromIndex) {
      EXPECT_EQ(describe(*fromIndex), describe(*byGit));
    }
  }
}

// git commit -a and git commit <paths> give their hooks another index
// through GIT_INDEX_FILE; a linked worktree has an index of its own.
TEST(IndexStagedList, ReadsTheIndexGitUses) {
  TempDir t;
  testing::InitGitRepo(t.path());
  Sh("echo a > a.txt && echo b > b.txt && git add -A && git commit -qm base", t.path());
  // The edit of b.txt is staged in the copy alone; the repository's usual index still matches the
  // base commit.
  Sh("cp .git/index other-index && echo x >> b.txt && GIT_INDEX_FILE=other-index git add b.txt",
     t.path());
  ::setenv("GIT_INDEX_FILE", "other-index", 1);
  auto other = ListStagedFiles(t.path());
  ::unsetenv("GIT_INDEX_FILE");
  // The variable is unset before this check because a failed ASSERT returns at once and would
  // leave it set for whatever runs next in the process.
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0].path, "b.txt");
  // The same repository without the variable: b.txt differs only in the working tree, so nothing
  // is staged.
  auto main = ListStagedFiles(t.path());
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->empty());

  // The worktree lies beside the temporary directory, not inside it, so it is removed explicitly
  // at the end.
  const std::string linked = t.path() + "-linked";
  Sh("git worktree add -q '" + linked + "' && cd '" + linked +
         "' && echo y >> a.txt && git add a.txt",
     t.path());
  // The index reader is called directly, so that an answer obtained from git cannot hide a refusal
  // to read a linked worktree's index.
  auto fromIndex = ListStagedFromIndex(linked);
  ASSERT_TRUE(fromIndex.has_value());
  ASSERT_EQ(fromIndex->size(), 1u);
  EXPECT_EQ((*fromIndex)[0].path, "a.txt");
  // Git refuses to remove a worktree with staged changes unless forced, and a.txt is still staged
  // there.
  Sh("git worktree remove --force '" + linked + "'", t.path());
}

// The small index holds exactly the given entries: git reads it back as is.
TEST(SmallIndex, GitReadsWhatWasWritten) {
  TempDir t;
  testing::InitGitRepo(t.path());
  Sh("echo a > 'a b.txt' && printf '#!/bin/sh\\n' > x.sh && chmod +x x.sh && git add -A", t.path());
  auto bytes = testing::ReadFile(t.path() + "/.git/index");
  // Paths and ids are copied into the test's own strings, so nothing relies on the visited entry
  // after the callback returns.
  std::vector<std::string> paths, ids;
  std::vector<uint32_t> modes;
  ASSERT_TRUE(traverser::VisitIndex(bytes, [&](const traverser::IndexEntry& e) {
    paths.emplace_back(e.path);
    ids.emplace_back(e.id);
    modes.push_back(e.mode);
  }));
  // Guards the fixed count of two used to build the entries, which keep the order of the original
  // index.
  ASSERT_EQ(paths.size(), 2u);
  std::vector<traverser::IndexEntry> entries(2);
  for (size_t i = 0; i < 2; ++i) entries[i] = {paths[i], modes[i], ids[i]};
  ASSERT_TRUE(WriteIndex(t.path() + "/small", entries));
  // The listing shows mode, object name, stage and path but no file times or sizes, which the
  // entries were not given either.
  EXPECT_EQ(Sh("GIT_INDEX_FILE=small git ls-files -s", t.path()), Sh("git ls-files -s", t.path()));
}

}  // namespace
}  // namespace quillmere::staging

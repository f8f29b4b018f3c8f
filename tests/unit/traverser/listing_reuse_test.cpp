// A walk that takes the entries of unchanged directories from the listings
// an earlier walk left must list exactly what a fresh walk and git list,
// whatever changed in between: files, directories, ignore rules, the index.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "runner/walk_state.hpp"
#include "state/store.hpp"
#include "support/support.hpp"
#include "traverser/walker.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::Sh;
using quillmere::testing::TempDir;
using V = std::vector<std::string>;

// Short, so that the tree made by a test is old enough to vouch for; the
// tree is left alone for longer than this before the first walk.
constexpr int64_t kWindowNs = 100'000'000;

V rels(const WalkResult& r, const std::string& root) {
  EXPECT_TRUE(r.ok()) << r.status.error().message();
  V out;
  for (const auto& f : r.files) out.push_back(f.substr(root.size() + 1));
  std::sort(out.begin(), out.end());
  return out;
}

WalkResult walk(const std::string& root, std::shared_ptr<const ListingRecall> recall = nullptr) {
  WalkOptions options;
  options.stats = true;
  options.record = true;
  options.recall = std::move(recall);
  return FindFilesFromPath({}, root, root, options);
}

// What git shows, less files deleted from the working tree.
V gitView(const std::string& root) {
  V out;
  for (auto& p :
       strings::Split(Sh("git ls-files -z --cached --others --exclude-standard", root), '\0')) {
    std::string path(p);
    struct stat st {};
    if (!path.empty() && ::lstat((root + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Walks once and keeps the listings, as a run from the root does.
void remember(const std::string& cache, const std::string& root,
              std::shared_ptr<const ListingRecall> recall = nullptr) {
  int64_t started = fs::WallClockNs();
  auto first = walk(root, std::move(recall));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.listings);
  ASSERT_TRUE(runner::RememberListings(cache, root, *first.listings, started));
}

void makeTree(const std::string& root) {
  testing::InitGitRepo(root);
  Sh("mkdir -p a/b/c d/e f ignored/keep sub && "
     "printf '*.log\\nignored/\\n!ignored/keep/\\nbuild/\\n' > .gitignore && "
     "printf 'secret*\\n' > .git/info/exclude && "
     "echo x > top.txt && echo x > a/one.txt && echo x > a/b/two.txt && echo x > a/b/c/three.txt "
     "&& "
     "echo x > a/b/c/old.log && echo x > d/e/four.txt && echo x > d/secret.txt && "
     "echo x > f/five.txt && echo x > ignored/hidden.txt && echo x > ignored/keep/k.txt && "
     "echo x > tracked.log && git add -f tracked.log && git add . && "
     "git commit -qm base",
     root);
  ::usleep(static_cast<useconds_t>(2 * kWindowNs / 1000));
}

struct Change {
  const char* name;
  const char* script;
  // git still lists a tracked file inside a repository nested later, the
  // walk (fresh or not) never enters one.
  bool asGit = true;
};

const Change kChanges[] = {
    {"nothing", "true"},
    {"file added deep", "echo y > a/b/c/new.txt"},
    {"file removed", "rm a/b/two.txt"},
    {"tracked file removed", "rm f/five.txt"},
    {"file renamed within a directory", "mv a/one.txt a/uno.txt"},
    {"file moved to another directory", "mv a/b/c/three.txt d/e/three.txt"},
    {"directory added", "mkdir -p g/h && echo y > g/h/new.txt"},
    {"directory removed", "rm -r d/e"},
    {"directory renamed", "mv a/b a/bee"},
    {"file replaced by a directory", "rm top.txt && mkdir top.txt && echo y > top.txt/in.txt"},
    {"gitignore edited in place", "printf '*.txt\\n!top.txt\\n' >> .gitignore"},
    {"gitignore emptied", ": > .gitignore"},
    {"nested gitignore added", "printf 'two.txt\\n' > a/b/.gitignore"},
    {"info/exclude edited", "printf 'five*\\n' > .git/info/exclude"},
    {"ignored file tracked", "git add -f ignored/hidden.txt"},
    {"tracked ignored file untracked", "git rm -q --cached tracked.log"},
    {"directory becomes a nested repository", "git init -q d/e", false},
    {"file in an unchanged directory rewritten", "echo changed > a/b/c/three.txt"},
};

TEST(ListingReuse, ListsWhatAFreshWalkAndGitListAfterEachChange) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    TempDir repo, cache;
    const std::string root = repo.path();
    makeTree(root);
    remember(cache.path(), root);

    Sh(c.script, root);
    auto recall = runner::RecallListings(cache.path(), root, kWindowNs);
    ASSERT_TRUE(recall);
    auto again = walk(root, recall);
    auto fresh = walk(root);
    EXPECT_EQ(rels(again, root), rels(fresh, root));
    if (c.asGit) {
      EXPECT_EQ(rels(again, root), gitView(root));
    }
    // Directories untouched by the change were not read again.
    ASSERT_TRUE(again.listings);
    EXPECT_GT(again.listings->recalled, 0u);
    // And the stats handed to the memo check are the files' own.
    for (const auto& f : again.files) {
      auto rel = f.substr(root.size() + 1);
      size_t slash = rel.rfind('/');
      std::string dir = slash == std::string::npos ? "." : rel.substr(0, slash);
      const FileStat* seen = again.stats->Find(dir, rel.substr(slash + 1));
      ASSERT_TRUE(seen) << rel;
      EXPECT_EQ(*seen, *fresh.stats->Find(dir, rel.substr(slash + 1))) << rel;
    }
  }
}

TEST(ListingReuse, RemembersAgainOnlyWhatChanged) {
  TempDir repo, cache;
  const std::string root = repo.path();
  makeTree(root);
  remember(cache.path(), root);
  const std::string file = state::ProjectFile(cache.path(), root, state::kDirListingExt);
  auto recall = runner::RecallListings(cache.path(), root, kWindowNs);
  ASSERT_TRUE(recall);
  auto same = walk(root, recall);
  EXPECT_EQ(same.listings->recalled, same.listings->dirs.size());
  EXPECT_FALSE(same.listings->changed());

  // A change remembered is found by the walk after the next.
  Sh("mkdir -p g && echo y > g/new.txt", root);
  ::usleep(static_cast<useconds_t>(2 * kWindowNs / 1000));
  remember(cache.path(), root, runner::RecallListings(cache.path(), root, kWindowNs));
  auto next = walk(root, runner::RecallListings(cache.path(), root, kWindowNs));
  EXPECT_EQ(next.listings->recalled, next.listings->dirs.size());
  EXPECT_EQ(rels(next, root), gitView(root));
}

TEST(ListingReuse, DirectoriesChangedCloseToTheWalkAreReadAgain) {
  TempDir repo, cache;
  const std::string root = repo.path();
  makeTree(root);
  Sh("echo y > a/b/late.txt", root);  // within the window of the walk below
  remember(cache.path(), root);
  Sh("echo y > a/b/later.txt", root);
  // With a window this wide, a/b's stamp cannot vouch for what was read.
  auto recall = runner::RecallListings(cache.path(), root, 10'000'000'000);
  auto again = walk(root, recall);
  EXPECT_EQ(rels(again, root), gitView(root));
  EXPECT_NE(std::find(again.files.begin(), again.files.end(), root + "/a/b/later.txt"),
            again.files.end());
  EXPECT_EQ(again.listings->recalled, 0u);
}

TEST(ListingReuse, DamagedListingsAreNotUsed) {
  TempDir repo, cache;
  const std::string root = repo.path();
  makeTree(root);
  remember(cache.path(), root);
  const std::string file = state::ProjectFile(cache.path(), root, state::kDirListingExt);
  std::string bytes = testing::ReadFile(file);
  ASSERT_GT(bytes.size(), 40u);
  for (size_t cut : {bytes.size() - 1, bytes.size() / 2}) {
    testing::WriteFile(file, bytes.substr(0, cut));
    EXPECT_FALSE(runner::RecallListings(cache.path(), root, kWindowNs)) << cut;
  }
  std::string flipped = bytes;
  flipped[bytes.size() - 3] ^= 0x20;
  testing::WriteFile(file, flipped);
  EXPECT_FALSE(runner::RecallListings(cache.path(), root, kWindowNs));
}

}  // namespace
}  // namespace quillmere::traverser

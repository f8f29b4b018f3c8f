/*
 * Builds small trees in temporary directories, walks them, and compares the listed paths with
 * literal lists or, for a walk along named paths, with what a whole walk of the same tree gave.
 * Results mostly pass through a helper that strips the root and sorts, so those tests say nothing
 * about order; the test about path order compares the raw result instead. Tests of unreadable
 * directories depend on a guard that makes file modes count for root too, and it must be alive on
 * the calling thread before the walk starts.
 */
#include "traverser/walker.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "support/support.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::TempDir;

// The listed paths relative to `base`, sorted.
std::vector<std::string> rels(const std::vector<std::string>& files, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    // `base` must come without a trailing slash, since one is added here and one more character is
    // cut below.
    EXPECT_EQ(f.rfind(base + "/", 0), 0u) << f;
    out.push_back(f.substr(base.size() + 1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An empty `scan` means the root. Paths come back relative to the directory scanned, not to the
// root, when the two differ.
std::vector<std::string> listed(const std::string& root, const std::string& scan = "") {
  auto r = FindFilesFromPath({}, root, scan.empty() ? root : scan);
  EXPECT_TRUE(r.ok()) << r.status.error().message();
  return rels(r.files, scan.empty() ? root : scan);
}

// Makes directories that hold no file, for trees where that is the point. `rel` is put between
// single quotes for the shell, so it must not contain one.
void mkdirs(const TempDir& t, const std::string& rel) {
  ASSERT_EQ(std::system(("mkdir -p '" + t.Sub(rel) + "'").c_str()), 0);
}

using V = std::vector<std::string>;

TEST(Walker, ListsFilesHonouringNestedIgnoreFiles) {
  TempDir t;
  // The trailing slash limits `build/` to directories at any depth: the regular file `build` below
  // stays listed, while both `out.o` files go. The leading slash ties `/top-only` to the root, so
  // `sub/top-only` stays.
  t.Write(".gitignore", "*.log\nbuild/\n/top-only\n");
  t.Write("a.txt", "");
  t.Write("a.log", "");
  t.Write("top-only", "");
  t.Write("sub/top-only", "");
  t.Write("sub/.gitignore", "*.tmp\n");
  t.Write("sub/x.tmp", "");
  t.Write("sub/x.log", "");
  t.Write("sub/deep/y.txt", "");
  t.Write("other/x.tmp", "");  // the sub directory's rule stays there
  t.Write("build", "a file, not the directory pattern");
  t.Write("src/build/out.o", "");
  t.Write("build-dir/build/out.o", "");
  t.Write(".hidden", "");
  t.Write(".config/settings", "");
  EXPECT_EQ(listed(t.path()),
            (V{".config/settings", ".gitignore", ".hidden", "a.txt", "build", "other/x.tmp",
               "sub/.gitignore", "sub/deep/y.txt", "sub/top-only"}));
}

TEST(Walker, ReincludesWorkAtDeeperLevelsButNotInsideIgnoredDirectories) {
  TempDir t;
  // `vendor/` shuts out the directory itself, so `!vendor/keep.txt` has no effect. The `!keep.log`
  // in `sub` holds from there down: `sub/keep.log` and `sub/deeper/keep.log` are listed, the
  // root's own `keep.log` is not.
  t.Write(".gitignore", "*.log\n!root-keep.log\nvendor/\n!vendor/keep.txt\n");
  t.Write("root-keep.log", "");
  t.Write("keep.log", "");
  t.Write("sub/.gitignore", "!keep.log\n");
  t.Write("sub/keep.log", "");
  t.Write("sub/other.log", "");
  t.Write("sub/deeper/keep.log", "");
  t.Write("vendor/keep.txt", "");
  t.Write("vendor/lib.c", "");
  EXPECT_EQ(listed(t.path()), (V{".gitignore", "root-keep.log", "sub/.gitignore",
                                 "sub/deeper/keep.log", "sub/keep.log"}));
}

TEST(Walker, ListsNothingOfRepositoriesNestedInTheTree) {
  TempDir t;
  // A `.git` in the start directory does not make it a nested repository, so `plain/a.c` is still
  // found. Below it, a `.git` directory (`sub`) and a `.git` file (`module`) both keep the whole
  // directory out.
  t.Write(".git/HEAD", "");
  t.Write("sub/.git/config", "");
  t.Write("sub/a.c", "");
  t.Write("module/.git", "gitdir: ../.git/modules/module\n");
  t.Write("module/a.c", "");
  t.Write("plain/a.c", "");
  EXPECT_EQ(listed(t.path()), (V{"plain/a.c"}));
}

TEST(Walker, ListsSymbolicLinksWithoutFollowingThem) {
  TempDir t;
  t.Write("real/inside.txt", "");
  t.Write("file.txt", "");
  ASSERT_EQ(::symlink("real", t.Sub("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", t.Sub("filelink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", t.Sub("dangling").c_str()), 0);
  // The link points at the directory that holds it, so a walk that followed links would keep
  // descending through `real/loop/loop`.
  ASSERT_EQ(::symlink(".", t.Sub("real/loop").c_str()), 0);
  // A directory-only pattern does not see a link to a directory as one.
  t.Write(".gitignore", "dirlink/\n");
  EXPECT_EQ(listed(t.path()), (V{".gitignore", "dangling", "dirlink", "file.txt", "filelink",
                                 "real/inside.txt", "real/loop"}));
}

// The stat memo trusts these stats in place of its own: each must be the
// lstat of the file it is found under, and only regular files listed have one.
// They may be handed over before the walk returns, and then complete.
TEST(Walker, StatsEachRegularFileItListsAndNothingElse) {
  TempDir t;
  t.Write(".gitignore", "ignored.txt\n");
  t.Write("a.txt", "abc");
  t.Write("d/b.txt", "hello");
  t.Write("ignored.txt", "x");
  ASSERT_EQ(::symlink("a.txt", t.Sub("link").c_str()), 0);
  WalkOptions options;
  options.stats = true;
  std::vector<std::pair<const FileStats*, size_t>> handed;  // the stats, their size then
  options.statsReady = [&](const std::shared_ptr<const FileStats>& s) {
    // The size is copied at the time of the call; comparing it with the final count shows that
    // nothing was added after the stats were handed over.
    handed.emplace_back(s.get(), s->size());
  };
  auto r = FindFilesFromPath({}, t.path(), t.path(), options);
  ASSERT_TRUE(r.stats);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, r.stats.get());
  EXPECT_EQ(handed[0].second, 3u);  // .gitignore, a.txt, d/b.txt
  struct Case {
    const char* dir;
    const char* name;
    const char* file;  // null: no stat
  };
  // An empty directory name and "." both mean the root. `b.txt` exists only in `d`, so looking it
  // up in the root must find nothing.
  const Case cases[] = {
      {"", "a.txt", "a.txt"},   {".", "a.txt", "a.txt"},      {"d", "b.txt", "d/b.txt"},
      {"", "b.txt", nullptr},   {"", "ignored.txt", nullptr}, {"", "link", nullptr},
      {"", "missing", nullptr}, {"e", "a.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " " + c.name);
    const FileStat* got = r.stats->Find(c.dir, c.name);
    ASSERT_EQ(got != nullptr, c.file != nullptr);
    if (!got) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(t.Sub(c.file).c_str(), &st), 0);
    EXPECT_EQ(got->size, st.st_size);
    EXPECT_EQ(got->inode, st.st_ino);
    EXPECT_EQ(got->device, st.st_dev);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2'000'000'005.
    EXPECT_EQ(got->mtimeNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(got->ctimeNs, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
  }
  EXPECT_FALSE(FindFilesFromPath({}, t.path(), t.path()).stats);
}

TEST(Walker, WalkingFromASubdirectoryHonoursTheChainAbove) {
  TempDir t;
  t.Write(".gitignore", "*.a\n");
  t.Write("x/.gitignore", "*.b\n!keep.a\n");
  t.Write("x/y/.gitignore", "*.c\n");
  // The root's `*.a` drops `1.a`, but `x` re-includes `keep.a`; `*.b` from `x` drops `2.b` and
  // `z/5.b`, and `*.c` from `y` itself drops `3.c`. `x/6.d` lies above the scan.
  for (const char* f :
       {"x/y/1.a", "x/y/keep.a", "x/y/2.b", "x/y/3.c", "x/y/4.d", "x/y/z/5.b", "x/6.d"})
    t.Write(f, "");
  std::string scan = t.Sub("x/y");
  auto r = FindFilesFromPath({}, t.path(), scan);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(rels(r.files, scan), (V{".gitignore", "4.d", "keep.a"}));
  for (const auto& f : r.files) EXPECT_EQ(f[0], '/');
}

TEST(Walker, ListsDirectoriesInPathOrderWhateverTheWorkers) {
  // Each directory's files together in name order, directories in path
  // order: the same listing from every walk.
  TempDir t;
  for (const char* f : {"d/b", "d/a", "d/c", "d/B", "e/z", "top", "d/x/y", "c-d/q"}) t.Write(f, "");
  // Names compare by byte, so `B` precedes `a`. The files of `d` come before those of `d/x`, and
  // the root's `top` comes before everything in subdirectories.
  V want{t.Sub("top"), t.Sub("c-d/q"), t.Sub("d/B"),   t.Sub("d/a"),
         t.Sub("d/b"), t.Sub("d/c"),   t.Sub("d/x/y"), t.Sub("e/z")};
  for (size_t workers : {size_t{1}, size_t{8}}) {
    // Each worker count gets its own compiled rules, so no run can lean on what an earlier one
    // loaded.
    auto git = std::make_shared<GitIgnore>(NewGitIgnore(t.path()));
    ASSERT_TRUE(git->Compile());
    auto r = Walker(t.path(), t.path(), git, workers).Walk();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.files, want) << workers << " workers";
  }
}

TEST(Walker, EmptyTreesAndManyDirectories) {
  TempDir t;
  mkdirs(t, "a/b/c");
  mkdirs(t, "d");
  auto empty = FindFiles({}, t.path());
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.files.empty());

  TempDir wide;
  size_t expected = 0;
  // 60 times 5 gives 300 files, each alone in its directory, so a directory lost or read twice
  // shows in the count.
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 5; ++j) {
      std::string rel = "d";
      rel.append(std::to_string(i)).append("/e").append(std::to_string(j)).append("/f.txt");
      wide.Write(rel, "");
      ++expected;
    }
  }
  for (size_t workers : {size_t{1}, size_t{2}, size_t{8}}) {
    auto git = std::make_shared<GitIgnore>(NewGitIgnore(wide.path()));
    ASSERT_TRUE(git->Compile());
    auto r = Walker(wide.path(), wide.path(), git, workers).Walk();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.files.size(), expected) << workers << " workers";
  }
}

TEST(Walker, MissingStartDirectoryIsAnError) {
  TempDir t;
  auto r = FindFiles({}, t.Sub("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message(), "open " + t.Sub("missing") + ": no such file or directory");
  EXPECT_TRUE(r.files.empty());
}

// Root reads every directory whatever its mode; taking away the two
// capabilities that allow it (for this thread and the threads it starts)
// makes the mode count again.
class WithoutDacOverride {
 public:
  // `active_` ends up true when modes count for this thread: at once for a user other than root,
  // or after the capabilities were dropped. If either system call fails it stays false, and
  // callers must check it before expecting a denial.
  WithoutDacOverride() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    if (::syscall(SYS_capget, &header_, data_) != 0) return;
    saved_[0] = data_[0];
    saved_[1] = data_[1];
    // Only the effective set is cleared. The permitted set keeps both capabilities, which is what
    // lets the destructor raise them again.
    data_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header_, data_) != 0) return;
    dropped_ = active_ = true;
  }
  ~WithoutDacOverride() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  bool active() const { return active_; }

 private:
  // Pid 0 means the calling thread. This version of the interface spreads the capabilities over
  // two 32-bit structures, hence the arrays of two; both capabilities dropped here lie in the
  // first.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
  bool dropped_ = false;
};

TEST(Walker, UnreadableDirectoryFailsButKeepsWhatWasFoundElsewhere) {
  TempDir t;
  t.Write("a/hidden.txt", "");
  t.Write("b/y.txt", "");
  t.Write("b/c/z.txt", "");
  t.Write("top.txt", "");
  ASSERT_EQ(::chmod(t.Sub("a").c_str(), 0), 0);
  // Declared outside the block so that the result outlives the guard, which is needed only during
  // the walk.
  WalkResult r;
  {
    WithoutDacOverride guard;
    if (!guard.active()) {
      ::chmod(t.Sub("a").c_str(), 0755);
      GTEST_SKIP() << "running as root without a way to drop CAP_DAC_OVERRIDE";
    }
    r = FindFiles({}, t.path());
  }
  ::chmod(t.Sub("a").c_str(), 0755);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.error().message(), "open " + t.Sub("a") + ": permission denied");
  EXPECT_EQ(rels(r.files, t.path()), (V{"b/c/z.txt", "b/y.txt", "top.txt"}));
}

// The walk along named paths lists, in each directory above them, exactly
// what the whole walk lists there, and reads nothing else: an unreadable
// directory beside them does not matter.
TEST(Walker, WalkAlongPathsListsWhatTheWholeWalkListsAboveThem) {
  TempDir t;
  t.Write(".gitignore", "build/\n*.log\n!keep.log\n");
  t.Write("a.txt", "");
  t.Write("x.log", "");
  t.Write("keep.log", "");
  t.Write("sub/.gitignore", "*.tmp\n");
  t.Write("sub/s.txt", "");
  t.Write("sub/s.tmp", "");
  t.Write("sub/deep/d.txt", "");
  t.Write("sub/deep/e.log", "");
  t.Write("sub/deep/more/m.txt", "");
  t.Write("sub/.git/HEAD", "");
  t.Write("build/b.txt", "");
  t.Write("other/o.txt", "");
  // Taken while every directory is still readable; `other` loses its mode further down.
  const V whole = listed(t.path());
  struct Row {
    V targets;
  };
  const std::vector<Row> rows = {
      {{"a.txt"}},
      {{"sub/deep/d.txt"}},
      {{"build/b.txt"}},     // an ignored directory is not entered
      {{"gone/new/x.txt"}},  // nor a missing one
      {{"sub/.git/HEAD"}},   // nor a .git directory
      {{"sub/s.tmp", "other/o.txt", "sub/deep/more/m.txt"}},
      {{"../outside.txt"}},  // outside the root: the root alone
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(strings::Join(row.targets, " "));
    std::vector<std::string> paths;
    // The root is expected for every row, even when the target lies outside it.
    std::set<std::string> dirs = {"."};
    for (const auto& rel : row.targets) {
      paths.push_back(fs::Clean(t.Sub(rel)));
      // Collects each directory above the target, never the target itself: `sub/deep/d.txt` gives
      // `sub` and `sub/deep`.
      for (size_t slash = rel.find('/'); slash != std::string::npos;
           slash = rel.find('/', slash + 1))
        dirs.insert(rel.substr(0, slash));
    }
    V want;
    // Keeps the files whose own directory was collected, not those deeper down. `whole` is sorted,
    // so `want` is too.
    for (const auto& f : whole) {
      size_t slash = f.rfind('/');
      if (dirs.count(slash == std::string::npos ? "." : f.substr(0, slash))) want.push_back(f);
    }
    auto r = FindFilesAlong({}, t.path(), paths);
    ASSERT_TRUE(r.ok()) << r.status.error().message();
    EXPECT_EQ(rels(r.files, t.path()), want);
  }

  ASSERT_EQ(::chmod(t.Sub("other").c_str(), 0), 0);
  // Destroyed before `t`, so the capabilities are back by the time the temporary tree goes away.
  WithoutDacOverride guard;
  if (guard.active()) {
    auto r = FindFilesAlong({}, t.path(), {t.Sub("sub/s.txt")});
    EXPECT_TRUE(r.ok()) << r.status.error().message();
    // The whole walk must fail here: that proves `other` really is unreadable, and so that the
    // walk along the path succeeded by not opening it.
    EXPECT_FALSE(FindFiles({}, t.path()).ok());
  }
  ::chmod(t.Sub("other").c_str(), 0755);
}

}  // namespace
}  // namespace quillmere::traverser

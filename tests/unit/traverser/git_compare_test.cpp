// The walker must list what git itself shows: tracked files and untracked
// ones that are not ignored, on a tree with a realistic set of ignore files
// and on one made of the cases where git's rules are subtle.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "traverser/walker.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::RunCmd;
using quillmere::testing::TempDir;

const char* const kRootIgnore = R"(# dependencies and outputs
node_modules/
/dist
*.log
!important.log
build/
*.tmp
.cache/
coverage
**/generated/**
docs/**/*.pdf
*.o
!keep/*.o
/config/local.*
[Tt]humbs.db
*.sw[op]
logs/**
!logs/keep.txt
\#notes
)"
                                "trailing\\ \n"
                                "padded.txt   \n"
                                "tmp?/\n"
                                "vendor/*/\n";

struct IgnoreFile {
  const char* dir;
  const char* content;
};

const IgnoreFile kNestedIgnores[] = {
    {"packages/app", "*.gen.ts\n!index.gen.ts\nlocal/\n/only-here.txt\n"},
    {"packages/lib", "!*.log\n*.d.ts\r\n!keep.d.ts\r\n"},
    {"src", "__pycache__/\n*.py[cod]\n/root-of-src.txt\n"},
    {"src/a/b", "!debug.tmp\n*.md\n!README.md\nsecret/\n"},
    {"src/a/b/c", "!*.md\n"},
    {"docs", "*.bak\n!/keep.bak\n"},
};

const char* const kDirs[] = {
    "",
    "src",
    "src/a",
    "src/a/b",
    "src/a/b/c",
    "src/a/b/c/d",
    "src/a/b/secret",
    "src/x",
    "src/x/generated",
    "src/x/generated/deep",
    "src/__pycache__",
    "packages",
    "packages/app",
    "packages/app/local",
    "packages/app/src",
    "packages/lib",
    "packages/lib/build",
    "packages/lib/node_modules/dep",
    "node_modules/left-pad",
    "dist",
    "sub/dist",
    "build",
    "keep",
    "docs",
    "docs/api",
    "docs/api/v1",
    "config",
    "sub/config",
    ".cache",
    "coverage",
    "logs",
    "logs/old",
    "tmp1",
    "tmp1x",
    "vendor",
    "vendor/a",
    "vendor/pinned",
    ".github/workflows",
    "with space",
};

const char* const kNames[] = {
    "index.ts",   "index.gen.ts",  "util.gen.ts", "main.c",    "main.o",
    "app.log",    "important.log", "debug.tmp",   "notes.md",  "README.md",
    "thumbs.db",  "Thumbs.db",     "x.swp",       "x.swo",     "x.swx",
    "local.json", "only-here.txt", "types.d.ts",  "keep.d.ts", "mod.pyc",
    "mod.py",     "manual.pdf",    "keep.txt",    "#notes",    "trailing ",
    "trailing",   "padded.txt",    "keep.bak",    "old.bak",   "root-of-src.txt",
    ".env",       "a b.txt",       "coverage",    "build",     "data.json",
};

// HOME and XDG_CONFIG_HOME in fresh directories while it lives, and no
// system configuration: neither the machine's global exclude file nor its
// git configuration plays a part, for git or for the walk.
class IsolatedHome {
 public:
  IsolatedHome() {
    set("HOME", home_.path());
    set("XDG_CONFIG_HOME", xdg_.path());
    set("GIT_CONFIG_NOSYSTEM", "1");
  }
  ~IsolatedHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;
  const TempDir& home() const { return home_; }
  const TempDir& xdg() const { return xdg_; }

 private:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  TempDir home_, xdg_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The files git shows, sorted: `ls-files --cached --others
// --exclude-standard` less what is not a file in the working tree (tracked
// files deleted since, submodules, nested repositories shown as "dir/").
std::vector<std::string> gitListing(const std::string& dir) {
  auto r = RunCmd({"git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\0', start);
    if (end == std::string::npos) end = r.out.size();
    std::string rel = r.out.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::lstat((dir + "/" + rel).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      out.push_back(std::move(rel));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The walk's listing from `scan`, relative to the root and sorted.
std::vector<std::string> walkListing(const std::string& root, const std::string& scan) {
  auto r = FindFilesFromPath({}, root, scan);
  EXPECT_TRUE(r.ok()) << r.status.error().message();
  std::vector<std::string> got;
  for (const auto& f : r.files) got.push_back(f.substr(root.size() + 1));
  std::sort(got.begin(), got.end());
  return got;
}

void expectSameListing(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::vector<std::string> extra, missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "listed but not shown by git: " << ::testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << "shown by git only: " << ::testing::PrintToString(missing);
}

TEST(WalkerVersusGit, SameListingAsGitOnAGeneratedTree) {
  if (RunCmd({"git", "--version"}).exitCode != 0) GTEST_SKIP() << "git is not available";
  IsolatedHome home;
  TempDir t;
  quillmere::testing::InitGitRepo(t.path());
  t.Write(".gitignore", kRootIgnore);
  for (const auto& f : kNestedIgnores) t.Write(std::string(f.dir) + "/.gitignore", f.content);
  for (const char* dir : kDirs) std::filesystem::create_directories(t.Sub(dir));
  std::mt19937 rng(20261216);  // the raw sequence of mt19937 is fixed by the standard
  for (const char* dir : kDirs) {
    for (const char* name : kNames) {
      if (rng() % 3 != 0) continue;
      std::string rel = *dir ? std::string(dir) + "/" + name : std::string(name);
      if (!std::filesystem::is_directory(t.Sub(rel))) t.Write(rel, "x");
    }
  }
  // A file that no rule touches at every level, and the files that the
  // re-includes and escapes are about.
  for (const char* dir : kDirs)
    t.Write(*dir ? std::string(dir) + "/always.txt" : std::string("always.txt"), "x");
  for (const char* f :
       {"logs/keep.txt", "logs/old/keep.txt", "keep/a.o", "important.log", "sub/important.log",
        "trailing ", "#notes", "packages/lib/x.log", "src/a/b/c/notes.md", "src/a/b/debug.tmp",
        "docs/keep.bak", "docs/api/keep.bak", "packages/app/local"}) {
    if (!std::filesystem::is_directory(t.Sub(f))) t.Write(f, "x");
  }

  auto expected = gitListing(t.path());
  ASSERT_GT(expected.size(), 100u);
  for (const std::string& scan :
       {std::string(""), std::string("src/a"), std::string("packages/lib")}) {
    SCOPED_TRACE("scan: " + scan);
    std::vector<std::string> want;
    for (const auto& e : expected) {
      if (scan.empty() || e.rfind(scan + "/", 0) == 0) want.push_back(e);
    }
    expectSameListing(walkListing(t.path(), scan.empty() ? t.path() : t.Sub(scan)), want);
  }
}

TEST(WalkerVersusGit, TrackedFilesExcludeFilesAndNestedRepositoriesAsGitHasThem) {
  if (RunCmd({"git", "--version"}).exitCode != 0) GTEST_SKIP() << "git is not available";
  IsolatedHome home;
  TempDir upstream, t;
  quillmere::testing::InitGitRepo(upstream.path());
  upstream.Write("inside.txt", "x");
  quillmere::testing::Sh("git add -A && git commit -qm up", upstream.path());

  quillmere::testing::InitGitRepo(t.path());
  home.xdg().Write("git/ignore", "*.global\n!keep.global\n");
  t.Write(".git/info/exclude", "from-info.txt\ninfo-dir/\n!info-wins.global\n");
  t.Write(".gitignore",
          "*.log\n!keep.log\nbuild/\nout/\n!out/re.txt\ndocs/*\n!docs/api/\n"
          "tracked-ignored.txt\n!sub/from-info.txt\n");
  t.Write("sub/.gitignore", "*.tmp\n!important.tmp\n/local\n");
  t.Write("sub/deep/.gitignore", "!*.log\n");
  for (const char* f : {"a.txt",
                        "x.log",
                        "keep.log",
                        "build/untracked.o",
                        "build/tracked.o",
                        "build/deeper/t.txt",
                        "out/re.txt",
                        "docs/readme.md",
                        "docs/api/ref.md",
                        "tracked-ignored.txt",
                        "sub/tracked-ignored.txt",
                        "from-info.txt",
                        "sub/from-info.txt",
                        "info-dir/x.txt",
                        "x.global",
                        "keep.global",
                        "info-wins.global",
                        "sub/a.tmp",
                        "sub/important.tmp",
                        "sub/local",
                        "sub/deep/local",
                        "sub/deep/y.log",
                        "gone.txt"})
    t.Write(f, "x");
  quillmere::testing::Sh(
      "git add -A && git add -f tracked-ignored.txt build/tracked.o build/deeper/t.txt && "
      "git -c protocol.file.allow=always submodule add -q " +
          upstream.path() + " mod && git commit -qm base && rm gone.txt",
      t.path());
  t.Write("nested/x.txt", "x");
  quillmere::testing::InitGitRepo(t.Sub("nested"));

  struct Case {
    const char* path;
    bool listed;
  };
  const Case cases[] = {
      {"a.txt", true},
      {"x.log", false},
      {"keep.log", true},
      {"build/untracked.o", false},  // below an ignored directory
      {"build/tracked.o", true},     // tracked there all the same
      {"build/deeper/t.txt", true},  // and deeper down
      {"out/re.txt", false},         // no re-include below an ignored directory
      {"docs/readme.md", false},
      {"docs/api/ref.md", true},
      {"tracked-ignored.txt", true},       // tracked, though a pattern matches
      {"sub/tracked-ignored.txt", false},  // the same name, untracked
      {"from-info.txt", false},            // info/exclude
      {"sub/from-info.txt", true},         // a .gitignore outranks info/exclude
      {"info-dir/x.txt", false},
      {"x.global", false},  // core.excludesFile's default place
      {"keep.global", true},
      {"info-wins.global", true},  // info/exclude outranks core.excludesFile
      {"sub/a.tmp", false},
      {"sub/important.tmp", true},
      {"sub/local", false},
      {"sub/deep/local", true},  // "/local" is anchored to sub/
      {"sub/deep/y.log", true},  // re-included by a deeper file
      {"gone.txt", false},       // deleted from the working tree
      {".gitmodules", true},
      {"mod/inside.txt", false},  // a submodule's contents
      {"mod/.git", false},
      {"nested/x.txt", false},  // an untracked nested repository
  };
  auto got = walkListing(t.path(), t.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::binary_search(got.begin(), got.end(), c.path), c.listed);
  }
  expectSameListing(got, gitListing(t.path()));

  // From a subdirectory: the same files below it. A run started inside the
  // submodule is about the submodule: its files are listed then.
  std::vector<std::string> below;
  for (const auto& f : got)
    if (f.rfind("sub/", 0) == 0) below.push_back(f);
  EXPECT_EQ(walkListing(t.path(), t.Sub("sub")), below);
  EXPECT_EQ(walkListing(t.path(), t.Sub("mod")), (std::vector<std::string>{"mod/inside.txt"}));

  // The global exclude file git's configuration names wins over the default.
  t.Write("ignore-me.txt", "x");
  home.home().Write("custom-ignore", "ignore-me.txt\n");
  quillmere::testing::Sh("git config core.excludesFile " + home.home().Sub("custom-ignore"),
                         t.path());
  got = walkListing(t.path(), t.path());
  EXPECT_FALSE(std::binary_search(got.begin(), got.end(), "ignore-me.txt"));
  EXPECT_TRUE(std::binary_search(got.begin(), got.end(), "x.global"));
  expectSameListing(got, gitListing(t.path()));
}

}  // namespace
}  // namespace quillmere::traverser

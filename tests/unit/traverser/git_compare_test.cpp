// The walker must list what git itself reports as untracked and not
// ignored, on a tree with a realistic set of ignore files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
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

// The paths git reports as untracked and not ignored, sorted.
std::vector<std::string> gitListing(const std::string& dir) {
  auto r = RunCmd({"git", "-c", "core.excludesFile=/dev/null", "ls-files", "--cached", "--others",
                   "--exclude-standard", "-z"},
                  dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\0', start);
    if (end == std::string::npos) end = r.out.size();
    out.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WalkerVersusGit, SameListingAsGitOnAGeneratedTree) {
  TempDir t;
  if (RunCmd({"git", "--version"}).exitCode != 0) GTEST_SKIP() << "git is not available";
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
    std::string scanPath = scan.empty() ? t.path() : t.Sub(scan);
    auto r = FindFilesFromPath({}, t.path(), scanPath);
    ASSERT_TRUE(r.ok()) << r.status.error().message();
    std::vector<std::string> got;
    for (const auto& f : r.files) got.push_back(f.substr(t.path().size() + 1));
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const auto& e : expected) {
      if (scan.empty() || e.rfind(scan + "/", 0) == 0) want.push_back(e);
    }
    std::vector<std::string> extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "listed but ignored by git: " << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "listed by git only: " << ::testing::PrintToString(missing);
    EXPECT_EQ(got.size(), want.size());
  }
}

}  // namespace
}  // namespace quillmere::traverser

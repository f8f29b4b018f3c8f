/*
 * Runs the cache commands end to end and checks exit code, output and what is left on disk. Each
 * run gets its cache directory through the environment, inside a temporary directory, so the
 * user's own cache stays out of play. The clearing tests share a fixture that fills a cache for
 * two projects plus a tool binary, so each test can check both what goes and what must stay.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "state/store.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::InitGitRepo;
using testing::RunQuillmere;
using testing::TempDir;
using testing::WriteFile;

namespace stdfs = std::filesystem;

TEST(CacheCommand, PathPrintsTheResolvedDirectoryWithoutCreatingIt) {
  TempDir home;
  auto r =
      RunQuillmere({"cache", "path"}, "", {"QUILLMERE_CACHE_DIR=" + home.path() + "/custom/cache"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, home.path() + "/custom/cache\n");
  EXPECT_FALSE(stdfs::exists(home.path() + "/custom"));

  // This entry carries no value, so the expected path is built from HOME instead.
  r = RunQuillmere({"cache", "path"}, "", {"QUILLMERE_CACHE_DIR", "HOME=" + home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, home.path() + "/.cache/quillmere\n");
}

class CacheClearTest : public ::testing::Test {
 protected:
  CacheClearTest() {
    InitGitRepo(repo.path());
    stdfs::create_directories(repo.path() + "/sub/dir");
    WriteFile(state::ProjectFile(cacheDir(), repo.path()), "mine");
    // No repository is set up at this path; it only serves to derive a second project's cache
    // file.
    WriteFile(state::ProjectFile(cacheDir(), "/some/other/repo"), "theirs");
    WriteFile(cacheDir() + "/.bin/tool", "binary");
  }
  std::string cacheDir() const { return home.path() + "/cache"; }
  testing::CmdResult run(const std::vector<std::string>& args, const std::string& cwd) {
    return RunQuillmere(args, cwd, {"QUILLMERE_CACHE_DIR=" + cacheDir()});
  }

  // Both directories exist before the constructor body runs, which already writes into them.
  TempDir home;
  TempDir repo;
};

TEST_F(CacheClearTest, ProjectFlagClearsOnlyTheCurrentRepository) {
  // Started two levels below the root: the message must still name the root, not the working
  // directory.
  auto r = run({"cache", "clear", "--project"}, repo.path() + "/sub/dir");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Cleared cache for project: " + repo.path() + "\n");
  EXPECT_FALSE(stdfs::exists(state::ProjectFile(cacheDir(), repo.path())));
  EXPECT_TRUE(stdfs::exists(state::ProjectFile(cacheDir(), "/some/other/repo")));

  r = run({"cache", "clear", "--project"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << "an absent cache is no error: " << r.err;
}

TEST_F(CacheClearTest, ProjectFlagOutsideARepositoryFailsAndRemovesNothing) {
  // No repository is set up here, so finding the root fails, and the command must not fall back to
  // clearing every project.
  TempDir outside;
  auto r = run({"cache", "clear", "--project"}, outside.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("failed to get git root: "));
  EXPECT_TRUE(stdfs::exists(state::ProjectFile(cacheDir(), repo.path())));
  EXPECT_TRUE(stdfs::exists(state::ProjectFile(cacheDir(), "/some/other/repo")));
}

TEST_F(CacheClearTest, ClearRemovesEveryProjectCacheButNotBinaries) {
  auto r = run({"cache", "clear"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Cleared all project caches\n");
  // The directory itself must go, not just the files in it, while its sibling .bin stays.
  EXPECT_FALSE(stdfs::exists(cacheDir() + "/projects"));
  EXPECT_TRUE(stdfs::exists(cacheDir() + "/.bin/tool"));

  TempDir empty;
  r = RunQuillmere({"cache", "clear"}, empty.path(),
                   {"QUILLMERE_CACHE_DIR=" + empty.path() + "/never-made"});
  EXPECT_EQ(r.exitCode, 0) << "no cache at all is no error: " << r.err;
  EXPECT_EQ(r.out, "✅ Cleared all project caches\n");
}

}  // namespace
}  // namespace quillmere

/*
 * Drives the `cache path`, `cache clear` and `lint` commands through RunQuillmere, with the cache
 * directory pointed into temporary directories, and judges them by exit code, output and the files
 * left on disk. The clearing tests share a fixture that plants stand-alone files where caches
 * would lie, so no lint run is needed. The journal test does real lint runs in sequence, each
 * building on the cache state left by the one before, and compares the printed counts with a log
 * written by the tool itself.
 */
#include <sys/stat.h>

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
  // Checks the parent rather than the full path, so a directory made at either level is noticed.
  EXPECT_FALSE(stdfs::exists(home.path() + "/custom"));

  // The variable is passed without a value here, and the expected path is then built from HOME.
  r = RunQuillmere({"cache", "path"}, "", {"QUILLMERE_CACHE_DIR", "HOME=" + home.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, home.path() + "/.cache/quillmere\n");
}

class CacheClearTest : public ::testing::Test {
 protected:
  // The contents are mere words because the tests only ask whether the files exist. The second
  // project file tells clearing one project from clearing all, and the one under .bin must outlive
  // both.
  CacheClearTest() {
    InitGitRepo(repo.path());
    stdfs::create_directories(repo.path() + "/sub/dir");
    WriteFile(state::ProjectFile(cacheDir(), repo.path()), "mine");
    WriteFile(state::ProjectFile(cacheDir(), "/some/other/repo"), "theirs");
    WriteFile(cacheDir() + "/.bin/tool", "binary");
  }
  std::string cacheDir() const { return home.path() + "/cache"; }
  testing::CmdResult run(const std::vector<std::string>& args, const std::string& cwd) {
    return RunQuillmere(args, cwd, {"QUILLMERE_CACHE_DIR=" + cacheDir()});
  }

  TempDir home;
  TempDir repo;
};

TEST_F(CacheClearTest, ProjectFlagClearsOnlyTheCurrentRepository) {
  // Started two levels below the root: the message and the removed file must still be those of the
  // repository root.
  auto r = run({"cache", "clear", "--project"}, repo.path() + "/sub/dir");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Cleared cache for project: " + repo.path() + "\n");
  EXPECT_FALSE(stdfs::exists(state::ProjectFile(cacheDir(), repo.path())));
  EXPECT_TRUE(stdfs::exists(state::ProjectFile(cacheDir(), "/some/other/repo")));

  r = run({"cache", "clear", "--project"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << "an absent cache is no error: " << r.err;
}

TEST_F(CacheClearTest, ProjectFlagOutsideARepositoryFailsAndRemovesNothing) {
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
  EXPECT_FALSE(stdfs::exists(cacheDir() + "/projects"));
  EXPECT_TRUE(stdfs::exists(cacheDir() + "/.bin/tool"));

  TempDir empty;
  r = RunQuillmere({"cache", "clear"}, empty.path(),
                   {"QUILLMERE_CACHE_DIR=" + empty.path() + "/never-made"});
  EXPECT_EQ(r.exitCode, 0) << "no cache at all is no error: " << r.err;
  EXPECT_EQ(r.out, "✅ Cleared all project caches\n");
}

// A commit-time run over new content records its passes beside the cache
// file, which stays as it was; the next runs, small or whole, find them,
// and whatever is wrong with that journal only makes a run check again.
TEST(CacheJournal, PassesOfACommitTimeRunAreFoundByTheNextRuns) {
  TempDir home;
  TempDir repo;
  InitGitRepo(repo.path());
  const std::string log = home.path() + "/tool.log";
  // `for f` without a list loops over the script's arguments, so the log gets one line per file,
  // however the files are split into batches.
  WriteFile(home.path() + "/tool.sh", "#!/bin/sh\nfor f; do echo \"$f\" >> '" + log + "'; done\n");
  ::chmod((home.path() + "/tool.sh").c_str(), 0755);
  WriteFile(repo.path() + "/quillmere.ts", R"(
function getConfig(config: any) {
  return {
    ...config,
    projectTypes: {any: {markers: ["quillmere.ts"]}},
    apps: {tool: {shell: {name: ")" + home.path() +
                                               R"(/tool.sh"}}},
    tools: {tool: {name: "tool", operations: {lint: {command: "tool", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}}},
  };
}
)");
  for (int i = 0; i < 20; ++i) WriteFile(repo.path() + "/d/f" + std::to_string(i) + ".txt", "x\n");
  testing::Sh("git add -A && git commit -qm base", repo.path());
  const std::string cacheDir = home.path() + "/cache";
  // Every run shares one cache directory, so passes carry over from call to call.
  auto qm = [&](const std::vector<std::string>& args) {
    auto r = RunQuillmere(args, repo.path(), {"QUILLMERE_CACHE_DIR=" + cacheDir});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
  };
  // Reading also deletes the log, so each call covers only the runs since the previous one. An
  // empty result means that the tool was given no file.
  auto checked = [&] {
    std::string text = stdfs::exists(log) ? testing::ReadFile(log) : "";
    stdfs::remove(log);
    return text;
  };
  EXPECT_THAT(qm({"lint"}).out, HasSubstr("Cache: 0 cached, 20 checked"));
  // Drops the 20 lines of the first run, which would otherwise show up in the next comparison.
  checked();
  const std::string file = state::ProjectFile(cacheDir, repo.path());
  const std::string journal = state::SiblingFile(file, state::kJournalExt);
  const std::string before = testing::ReadFile(file);

  WriteFile(repo.path() + "/d/f3.txt", "new\n");
  testing::Sh("git add d/f3.txt", repo.path());
  EXPECT_THAT(qm({"lint", "--file-scoped"}).out, HasSubstr("Cache: 0 cached, 1 checked"));
  EXPECT_EQ(checked(), "d/f3.txt\n");
  EXPECT_EQ(testing::ReadFile(file), before) << "the cache file is left as it was";
  ASSERT_TRUE(stdfs::exists(journal));
  // Run twice, since finding a pass must not use it up.
  for (int i = 0; i < 2; ++i)
    EXPECT_THAT(qm({"lint", "--file-scoped"}).out, HasSubstr("Cache: 1 cached, 0 checked"));
  // The 19 untouched files passed in the first run and f3.txt in the file-scoped one: together 20.
  EXPECT_THAT(qm({"lint"}).out, HasSubstr("Cache: 20 cached, 0 checked"));
  // Covers the last three runs: the two file-scoped ones and the whole one.
  EXPECT_EQ(checked(), "");

  // A damaged journal is no pass: the file is checked again, and recorded.
  std::string good = testing::ReadFile(journal);
  // One journal cut 7 bytes short, and one that never was a journal.
  for (const std::string& bad : {good.substr(0, good.size() - 7), std::string("garbage")}) {
    WriteFile(journal, bad);
    EXPECT_THAT(qm({"lint", "--file-scoped"}).out, HasSubstr("Cache: 0 cached, 1 checked"));
    EXPECT_EQ(checked(), "d/f3.txt\n");
  }
  // The pass recorded after the garbage was met is found again.
  EXPECT_THAT(qm({"lint", "--file-scoped"}).out, HasSubstr("Cache: 1 cached, 0 checked"));

  // Clearing the project removes what lies beside the file too.
  ASSERT_TRUE(stdfs::exists(state::SiblingFile(file, state::kSlotsExt)));
  qm({"cache", "clear", "--project"});
  EXPECT_FALSE(stdfs::exists(journal));
  EXPECT_FALSE(stdfs::exists(state::SiblingFile(file, state::kSlotsExt)));
  // With the cache file and journal both cleared, f3.txt has no pass left to find.
  EXPECT_THAT(qm({"lint", "--file-scoped"}).out, HasSubstr("Cache: 0 cached, 1 checked"));
}

}  // namespace
}  // namespace quillmere

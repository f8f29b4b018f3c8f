// The result cache and the binary directory under damage: cache files cut
// short or overwritten with noise, directories that cannot be created or
// written, runs killed while they save and runs on one repository at once.
// The long suite (tests/long) repeats the first ones at full counts.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/fault_cases.hpp"
#include "support/http_server.hpp"

namespace quillmere::fault {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FaultCache, TruncatedCacheFileIsReplaced) { CheckTruncatedCache(29); }

TEST(FaultCache, RandomBytesAreReplaced) { CheckRandomCache(6); }

TEST(FaultCache, KilledWhileSavingNeverLeavesAHalfWrittenFile) { CheckKilledWhileSaving(10); }

TEST(FaultCache, TwoAndEightRunsAtOnce) {
  {
    SCOPED_TRACE("two processes");
    CheckConcurrentRuns(2, 1);
  }
  {
    SCOPED_TRACE("eight processes");
    CheckConcurrentRuns(8, 1);
  }
}

// A cache that cannot be created, read or written costs the cache, never
// the run: the tool still runs and is reported.
TEST(FaultCache, UnusableCacheDirectoryStillLints) {
  struct Case {
    std::string name;
    std::function<std::string(const CacheRepo&)> arrange;  // returns QUILLMERE_CACHE_DIR
    std::string warning;
    bool needsNonRoot = false;
  } cases[] = {
      {"missing directory is created",
       [](const CacheRepo& r) { return r.home.Sub("not/yet/there"); }, "", false},
      {"cache path below a regular file",
       [](const CacheRepo& r) { return r.home.Write("plain-file", "x") + "/cache"; },
       "failed to create cache, continuing without caching", false},
      {"projects directory is a regular file",
       [](const CacheRepo& r) {
         r.home.Write("cache/projects", "x");
         return r.CacheDir();
       },
       "failed to create cache, continuing without caching", false},
      {"cache file is a directory",
       [](const CacheRepo& r) {
         std::filesystem::create_directories(r.CacheFile());
         return r.CacheDir();
       },
       "failed to load cache, creating new", false},
      {"read-only projects directory",
       [](const CacheRepo& r) {
         std::filesystem::create_directories(r.ProjectsDir());
         ::chmod(r.ProjectsDir().c_str(), 0555);
         return r.CacheDir();
       },
       "failed to save cache", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes anyway
    CacheRepo r(2);
    std::string dir = c.arrange(r);
    auto res = r.Run({"lint"}, {"QUILLMERE_CACHE_DIR=" + dir});
    EXPECT_EQ(res.exitCode, 0) << res.out << res.err;
    EXPECT_THAT(res.out, HasSubstr("✅ check (1 run,"));
    EXPECT_THAT(res.out, HasSubstr("✅ Operation complete"));
    if (c.warning.empty()) {
      EXPECT_EQ(res.err, "");
      EXPECT_TRUE(DecodeFile(state::ProjectFile(dir, r.repo.path())));
    } else {
      EXPECT_EQ(Count(res.err, c.warning), 1) << res.err;
    }
  }
}

// A binary app whose cache directory cannot be written fails with the
// reason; a lint that needs it reports that tool and still runs the others.
TEST(FaultCache, UnwritableBinaryDirectory) {
  testing::HttpServer server;
  const std::string program = "#!/bin/sh\necho hello from the binary\n";
  server.Serve("/tool", program);
  nlohmann::json apps = {{"tool", BinaryApp(server.URL("/tool"), program)}};
  std::string config = ToolConfig(
      {{"tool", "", {"{files}"}}, {"check", "true", {"{files}"}, "batch", {"**/*.txt"}}}, apps);

  struct Case {
    std::string name;
    std::function<std::string(const Repo&)> arrange;  // returns QUILLMERE_CACHE_DIR
    std::string cause;
    bool needsNonRoot = false;
  } cases[] = {
      {"cache path below a regular file",
       [](const Repo& r) { return r.home.Write("plain-file", "x") + "/cache"; },
       "failed to download tool: failed to create temp directory: mkdir ", false},
      {"binary directory is a regular file",
       [](const Repo& r) {
         r.home.Write("cache/.bin", "x");
         return r.CacheDir();
       },
       "failed to download tool: failed to move binary to cache: failed to create destination "
       "directory: mkdir ",
       false},
      {"read-only binary directory",
       [](const Repo& r) {
         std::filesystem::create_directories(r.CacheDir() + "/.bin");
         ::chmod((r.CacheDir() + "/.bin").c_str(), 0555);
         return r.CacheDir();
       },
       "failed to download tool: failed to move binary to cache: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    Repo r(config);
    r.repo.Write("a.txt", "a\n");
    std::string dir = c.arrange(r);
    auto exec = r.Run({"exec", "tool"}, {"QUILLMERE_CACHE_DIR=" + dir});
    EXPECT_EQ(exec.exitCode, 1);
    EXPECT_EQ(exec.out, "");
    EXPECT_THAT(exec.err, StartsWith("Error: failed to get binary path for tool: " + c.cause))
        << exec.err;
    // Nothing half-done stays behind in the working directory.
    EXPECT_EQ(TempLeftovers(dir + "/tmp"), std::vector<std::string>{});
    if (std::filesystem::is_directory(dir + "/tmp")) {
      EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp"));
    }

    auto lint = r.Run({"lint"}, {"QUILLMERE_CACHE_DIR=" + dir});
    EXPECT_EQ(lint.exitCode, 1) << lint.out << lint.err;
    EXPECT_THAT(lint.out, HasSubstr("✅ check (1 run,"));
    EXPECT_THAT(lint.out, HasSubstr("❌ tool (1 run,"));
    EXPECT_THAT(lint.out, HasSubstr(c.cause)) << lint.out;
  }

  // The same repository with a usable cache runs the program.
  Repo r(config);
  auto ok = r.Run({"exec", "tool"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "hello from the binary\n");
}

}  // namespace
}  // namespace quillmere::fault

// Downloads of a pinned binary that go wrong on the wire, and an archive
// that unpacks to far more than it weighs. Each case runs `exec` against a
// local HTTP server and checks the message, the working directory and the
// peak memory of the process.
#include <signal.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/fault_cases.hpp"
#include "support/http_server.hpp"

namespace quillmere::fault {
namespace {

using ::testing::HasSubstr;
using testing::Route;

const std::string kProgram = "#!/bin/sh\necho tool ran\n";

class DownloadFault : public ::testing::Test {
 protected:
  // A repository whose app "tool" is pinned to /tool with the digest of
  // `content`; the server is set up separately, so it may serve anything.
  std::unique_ptr<Repo> repoFor(const std::string& content, const std::string& type = "binary") {
    nlohmann::json apps = {{"tool", BinaryApp(server.URL("/tool"), content, type)}};
    return std::make_unique<Repo>(ToolConfig({}, apps));
  }
  Finished exec(const Repo& r, const std::string& name) {
    auto c = Start({"exec", "tool"}, r.repo.path(), r.Env({"QUILLMERE_DOWNLOAD_STALL_TIMEOUT=1"}),
                   r.home.Sub(name + ".out"), r.home.Sub(name + ".err"));
    auto f = Wait(c, std::chrono::seconds(120));
    out = testing::ReadFile(c.outPath);
    err = testing::ReadFile(c.errPath);
    return f;
  }
  // Nothing of a failed download may stay in the cache directory: the app's
  // directory holds at most the lock file that serialises its downloads.
  void expectNothingLeft(const Repo& r) {
    std::string tmp = r.CacheDir() + "/tmp";
    if (std::filesystem::exists(tmp)) {
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    std::string appDir = r.CacheDir() + "/.bin/tool";
    if (std::filesystem::exists(appDir)) {
      for (const auto& e : std::filesystem::directory_iterator(appDir))
        EXPECT_EQ(e.path().filename(), ".lock");
    }
  }
  // Peak memory of a download and run of a small program.
  long baselineRssKb() {
    server.Serve("/tool", kProgram);
    auto r = repoFor(kProgram);
    auto f = exec(*r, "baseline");
    EXPECT_EQ(f.exitCode, 0) << err;
    EXPECT_EQ(out, "tool ran\n");
    return f.maxRssKb;
  }

  testing::HttpServer server;
  std::string out, err;
};

TEST_F(DownloadFault, BrokenTransfersFailCleanlyAndLaterSucceed) {
  // The program, then a comment long enough to be cut.
  std::string body = kProgram + "exit 0\n#";
  body.resize(100000, 'x');
  struct Case {
    std::string name;
    Route route;
    std::string cause;
  };
  Route reset;
  reset.body = body;
  reset.length = Route::Length::Truncated;
  reset.truncateAt = 50000;
  Route stalledBody = reset;
  stalledBody.stall = std::chrono::seconds(3);
  Route stalledHead;
  stalledHead.body = body;
  stalledHead.delay = std::chrono::seconds(3);
  Route hugeLength = reset;
  hugeLength.body = body.substr(0, 1000);
  hugeLength.truncateAt = 1000;
  hugeLength.declaredLength = 2'000'000'000;
  Case cases[] = {
      {"connection reset mid-body", reset, "transfer closed with 50000 bytes remaining"},
      {"server stalls mid-body", stalledBody, "no data received for 1s"},
      {"server stalls before answering", stalledHead, "no data received for 1s"},
      {"2 GB announced, 1000 bytes sent", hugeLength,
       "transfer closed with 1999999000 bytes remaining"},
  };
  long baseline = baselineRssKb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set("/tool", c.route);
    auto r = repoFor(body);
    auto f = exec(*r, "broken");
    ASSERT_TRUE(f.inTime) << "exec hung";
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_EQ(out, "");
    EXPECT_THAT(err,
                HasSubstr("Error: failed to get binary path for tool: failed to download tool: "
                          "failed to download and verify: "));
    EXPECT_THAT(err, HasSubstr(c.cause));
    expectNothingLeft(*r);
    // Nothing was sized by the announced length.
    EXPECT_LT(f.maxRssKb, baseline + 32 * 1024);

    server.Serve("/tool", body);
    auto again = exec(*r, "again");
    EXPECT_EQ(again.exitCode, 0) << err;
    EXPECT_EQ(out, "tool ran\n");
  }
}

// Bodies beyond the size limit stop the download, whether the server
// declares them or just keeps sending.
TEST_F(DownloadFault, OversizedBodiesStopAtTheLimit) {
  std::string body = kProgram + "#";
  body.resize(3 << 20, 'x');
  struct Case {
    std::string name;
    Route::Length length;
  } cases[] = {{"declared", Route::Length::Declared}, {"endless", Route::Length::Chunked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set("/tool", Route{200, body, {}, c.length, 0, {}});
    auto r = repoFor(body);
    auto f =
        Wait(Start({"exec", "tool"}, r->repo.path(), r->Env({"QUILLMERE_MAX_DOWNLOAD_SIZE=1M"}),
                   r->home.Sub("o"), r->home.Sub("e")),
             std::chrono::seconds(60));
    err = testing::ReadFile(r->home.Sub("e"));
    ASSERT_TRUE(f.inTime);
    EXPECT_EQ(f.exitCode, 1);
    EXPECT_THAT(err, HasSubstr("response body larger than 1048576 bytes"));
    expectNothingLeft(*r);
  }
}

// Two processes that need the same missing binary download it once: the
// second waits for the first and uses its file.
TEST_F(DownloadFault, ConcurrentProcessesDownloadOnce) {
  Route slow{200, kProgram, {}, Route::Length::Declared, 0, std::chrono::milliseconds(800)};
  server.Set("/tool", slow);
  auto r = repoFor(kProgram);
  std::vector<Child> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(Start({"exec", "tool"}, r->repo.path(), r->Env(),
                             r->home.Sub("o" + std::to_string(i)),
                             r->home.Sub("e" + std::to_string(i))));
  }
  for (const auto& c : children) {
    auto f = Wait(c, std::chrono::seconds(60));
    EXPECT_EQ(f.exitCode, 0) << testing::ReadFile(c.errPath);
    EXPECT_EQ(testing::ReadFile(c.outPath), "tool ran\n");
  }
  EXPECT_EQ(server.Requests("/tool"), 1);
  EXPECT_TRUE(std::filesystem::is_empty(r->CacheDir() + "/tmp"));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(r->CacheDir() + "/.bin/tool"))
    files += e.path().filename() != ".lock";
  EXPECT_EQ(files, 1);
}

// A download stopped by SIGTERM or SIGINT leaves no working file; files
// left by a download that was killed outright are collected after an hour.
TEST_F(DownloadFault, InterruptedDownloadsLeaveNoWorkingFiles) {
  std::string body = kProgram + "#";
  body.resize(200000, 'x');
  Route stalled;
  stalled.body = body;
  stalled.length = Route::Length::Truncated;
  stalled.truncateAt = 100000;
  stalled.stall = std::chrono::seconds(30);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    server.Set("/tool", stalled);
    auto r = repoFor(body);
    auto c = Start({"exec", "tool"}, r->repo.path(), r->Env(), r->home.Sub("o"), r->home.Sub("e"));
    std::string tmp = r->CacheDir() + "/tmp";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!std::filesystem::exists(tmp) || std::filesystem::is_empty(tmp)) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(std::filesystem::is_empty(tmp)) << "the download never started";
    ::kill(c.pid, sig);
    auto f = Wait(c, std::chrono::seconds(30));
    ASSERT_TRUE(f.inTime);
    EXPECT_EQ(f.exitCode, 128 + sig) << testing::ReadFile(c.errPath);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
  }

  // Leftovers of a killed download: an old one goes, a fresh one stays.
  server.Serve("/tool", kProgram);
  auto r = repoFor(kProgram);
  std::string tmp = r->CacheDir() + "/tmp";
  std::filesystem::create_directories(tmp);
  testing::WriteFile(tmp + "/download-old123", "x");
  testing::WriteFile(tmp + "/extracted-new456", "y");
  testing::Sh("touch -d '2 hours ago' download-old123", tmp);
  auto f = exec(*r, "collect");
  EXPECT_EQ(f.exitCode, 0) << err;
  EXPECT_FALSE(std::filesystem::exists(tmp + "/download-old123"));
  EXPECT_TRUE(std::filesystem::exists(tmp + "/extracted-new456"));
}

// A pinned gz whose digest matches and which holds a 256 MiB file: a short
// script and then zeros. It is unpacked to disk in pieces, never into
// memory, and the script runs.
TEST_F(DownloadFault, GzipBombStreamsToDisk) {
  testing::TempDir work;
  testing::Sh(
      "printf '#!/bin/sh\\necho bomb defused\\nexit 0\\n' | gzip -9 > head.gz && "
      "head -c 16777216 /dev/zero | gzip -9 > zeros.gz",
      work.path());
  std::string zeros = testing::ReadFile(work.Sub("zeros.gz"));
  std::string bomb = testing::ReadFile(work.Sub("head.gz"));
  for (int i = 0; i < 16; ++i) bomb += zeros;  // gzip members simply follow each other
  ASSERT_LT(bomb.size(), 1u << 20);

  long baseline = baselineRssKb();
  server.Serve("/tool", bomb);
  auto r = repoFor(bomb, "gz");
  auto f = exec(*r, "bomb");
  ASSERT_TRUE(f.inTime) << "exec hung";
  EXPECT_EQ(f.exitCode, 0) << err;
  EXPECT_EQ(out, "bomb defused\n");
  uintmax_t unpacked = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(r->CacheDir() + "/.bin"))
    if (e.is_regular_file()) unpacked += e.file_size();
  EXPECT_GT(unpacked, 256u << 20);
  EXPECT_LT(f.maxRssKb, baseline + 64 * 1024) << "baseline " << baseline << " KiB";
  ::testing::Test::RecordProperty("baseline_rss_kb", static_cast<int>(baseline));
  ::testing::Test::RecordProperty("bomb_rss_kb", static_cast<int>(f.maxRssKb));
}

}  // namespace
}  // namespace quillmere::fault

// Downloads of a pinned binary that go wrong on the wire, and an archive
// that unpacks to far more than it weighs. Each case runs `exec` against a
// local HTTP server and checks the message, the working directory and the
// peak memory of the process.
#include <filesystem>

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
  // Nothing of a failed download may stay in the cache directory.
  void expectNothingLeft(const Repo& r) {
    std::string tmp = r.CacheDir() + "/tmp";
    if (std::filesystem::exists(tmp)) {
      EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    EXPECT_FALSE(std::filesystem::exists(r.CacheDir() + "/.bin/tool"));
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

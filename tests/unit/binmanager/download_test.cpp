#include <algorithm>
#include <thread>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "binmanager/download.hpp"
#include "fixture.hpp"

namespace quillmere::binmanager::test {
namespace {

using testing::Route;
using testing::Sh;

const std::string kPayload = "#!/bin/sh\necho tool-ok\n";

class DownloadTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // Every archive kind holds the same program at pkg/bin/tool.
    tmp.Write("src/pkg/bin/tool", kPayload);
    tmp.Write("src/pkg/README", "not the tool\n");
    Sh("cp src/pkg/bin/tool tool.bin && "
       "tar czf tool.tar.gz -C src pkg && tar cJf tool.tar.xz -C src pkg && "
       "(cd src && zip -qr ../tool.zip pkg) && "
       "head -c 10 tool.bin | gzip -c > tool.gz && tail -c +11 tool.bin | gzip -c >> tool.gz",
       tmp.path());
  }

  std::string serve(const std::string& file) {
    std::string body = testing::ReadFile(tmp.Sub(file));
    server.Serve("/" + file, body);
    return server.URL("/" + file);
  }

  // Registers an app for the host platform and returns a registry over it.
  BinManager registry() { return BinManager::New(&apps); }
  std::string cachePathOf(const std::string& name) {
    auto p = registry().getBinaryPath(name, std::string(HostOsName()), std::string(HostArchName()));
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : "";
  }

  config::MapOfApps apps;
};

TEST_F(DownloadTest, EveryContentTypeEndsAsAnExecutableInTheCache) {
  struct Case {
    std::string file, contentType;
    std::optional<std::string> binaryPath;
  } cases[] = {
      {"tool.bin", "binary", std::nullopt},
      {"tool.gz", "gz", std::string("ignored/by/gz")},  // two gzip members
      {"tool.tar.gz", "tar.gz", std::string("pkg/bin/tool")},
      {"tool.tar.xz", "tar.xz", std::string("tool")},
      {"tool.zip", "zip", std::string("bin/tool")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    std::string name = "app-" + c.contentType;
    apps[name] = HostBinaryApp(
        Pin(serve(c.file), DigestOf("sha256sum", tmp.Sub(c.file)), c.contentType, c.binaryPath));
    auto path = registry().GetBinaryPath(name);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, cachePathOf(name));
    EXPECT_EQ(fs::Dir(*path), cacheDir() + "/.bin/" + name);
    EXPECT_EQ(fs::Base(*path).size(), 64u);
    EXPECT_EQ(testing::ReadFile(*path), kPayload);
    EXPECT_EQ(ModeOf(*path), 0755u);
    EXPECT_TRUE(ListDir(workDir()).empty());

    // A cache hit neither downloads nor checks again.
    auto again = registry().GetBinaryPath(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(server.Requests("/" + c.file), 1);
  }
  auto run = testing::RunCmd({*registry().GetBinaryPath("app-zip")});
  EXPECT_EQ(run.out, "tool-ok\n");
}

TEST_F(DownloadTest, EveryDigestTypeVerifies) {
  std::string url = serve("tool.bin");
  struct Case {
    std::string hashType, tool;
  } cases[] = {{"md5", "md5sum"},       {"sha1", "sha1sum"},     {"sha256", "sha256sum"},
               {"sha384", "sha384sum"}, {"sha512", "sha512sum"}, {"blake2b", "b2sum -l 256"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hashType);
    std::string dir = tmp.Sub("dl-" + c.hashType);
    auto got = downloadAndVerify(url, DigestOf(c.tool, tmp.Sub("tool.bin")), c.hashType, dir);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(testing::ReadFile(*got), kPayload);
    EXPECT_EQ(fs::Base(*got).rfind("download-", 0), 0u);
  }
}

TEST_F(DownloadTest, FailedDownloadsLeaveNoCacheFileAndNoWorkingFile) {
  std::string binSha = DigestOf("sha256sum", tmp.Sub("tool.bin"));
  std::string url = serve("tool.bin");
  server.Serve("/missing", "no such thing", 404);
  server.Serve("/non-auth", kPayload, 203);
  server.Serve("/partial", kPayload, 206);
  Route cut;
  cut.body = std::string(300000, 'x');
  cut.length = Route::Length::Truncated;
  cut.truncateAt = 100000;
  server.Set("/cut", cut);
  std::string tgz = serve("tool.tar.gz");
  std::string tgzSha = DigestOf("sha256sum", tmp.Sub("tool.tar.gz"));
  std::string upper = strings::ToUpper(binSha);

  struct Case {
    std::string name;
    config::BinaryOsArchInfo pin;
    std::string message;
    bool prefixOnly = false;
  } cases[] = {
      {"upper", Pin(url, upper, "binary"),
       "failed to download upper: failed to download and verify: hash verification failed: hash "
       "mismatch: expected " +
           upper + ", got " + binSha},
      {"empty", Pin(url, "", "binary"),
       "failed to download empty: failed to download and verify: hash verification failed: hash "
       "mismatch: "
       "expected , got " +
           binSha},
      {"upper-type", Pin(url, binSha, "binary", std::nullopt, std::string("SHA256")),
       "failed to download upper-type: failed to download and verify: hash verification failed: "
       "unsupported hash "
       "type: SHA256"},
      {"s404", Pin(server.URL("/missing"), binSha, "binary"),
       "failed to download s404: failed to download and verify: bad status: 404 Not Found"},
      {"s203", Pin(server.URL("/non-auth"), binSha, "binary"),
       "failed to download s203: failed to download and verify: bad status: 203 Non-Authoritative "
       "Information"},
      {"s206", Pin(server.URL("/partial"), binSha, "binary"),
       "failed to download s206: failed to download and verify: bad status: 206 Partial Content"},
      {"cut", Pin(server.URL("/cut"), binSha, "binary"),
       "failed to download cut: failed to download and verify: failed to write file: ", true},
      {"refused", Pin("http://127.0.0.1:1/x", binSha, "binary"),
       "failed to download refused: failed to download and verify: failed to download file: ",
       true},
      {"zst", Pin(url, binSha, "tar.zst", std::string("tool")),
       "failed to download zst: failed to extract binary: unsupported content type: tar.zst"},
      {"absent-entry", Pin(tgz, tgzSha, "tar.gz", std::string("nope")),
       "failed to download absent-entry: failed to extract binary: file 'nope' not found in tar.gz "
       "archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apps[c.name] = HostBinaryApp(c.pin);
    auto got = registry().GetBinaryPath(c.name);
    ASSERT_FALSE(got);
    if (c.prefixOnly) {
      EXPECT_EQ(got.error().message().rfind(c.message, 0), 0u) << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.message);
    }
    EXPECT_FALSE(PathExists(cachePathOf(c.name)));
    EXPECT_TRUE(ListDir(workDir()).empty()) << ::testing::PrintToString(ListDir(workDir()));
  }
  // Nothing is retried within a call, and the next call starts afresh.
  EXPECT_EQ(server.Requests("/missing"), 1);
  EXPECT_FALSE(registry().GetBinaryPath("s404"));
  EXPECT_EQ(server.Requests("/missing"), 2);
}

TEST_F(DownloadTest, FollowsRedirectsAndAcceptsABodyWithoutLengthOrHashType) {
  Route chunked;
  chunked.body = testing::ReadFile(tmp.Sub("tool.tar.gz"));
  chunked.length = Route::Length::Chunked;
  server.Set("/releases/tool.tar.gz", chunked);
  server.Redirect("/latest", "/releases/tool.tar.gz", 302);
  // An empty hashType means the default, sha256.
  apps["r"] =
      HostBinaryApp(Pin(server.URL("/latest"), DigestOf("sha256sum", tmp.Sub("tool.tar.gz")),
                        "tar.gz", std::string("tool"), std::string("")));
  auto path = registry().GetBinaryPath("r");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::ReadFile(*path), kPayload);
  EXPECT_EQ(server.Requests("/latest"), 1);
  EXPECT_EQ(server.Requests("/releases/tool.tar.gz"), 1);
}

TEST_F(DownloadTest, ChangedPinMovesToANewCachePathButHashTypeAloneDoesNot) {
  std::string sha = DigestOf("sha256sum", tmp.Sub("tool.bin"));
  std::string url = serve("tool.bin");
  apps["t"] = HostBinaryApp(Pin(url, sha, "binary"));
  auto first = registry().GetBinaryPath("t");
  ASSERT_TRUE(first) << first.error().message();

  apps["t"] = HostBinaryApp(Pin(url, sha, "binary", std::nullopt, std::string("sha256")));
  auto sameType = registry().GetBinaryPath("t");
  ASSERT_TRUE(sameType);
  EXPECT_EQ(*sameType, *first);
  EXPECT_EQ(server.Requests("/tool.bin"), 1);

  server.Serve("/v2/tool.bin", kPayload);
  apps["t"] = HostBinaryApp(Pin(server.URL("/v2/tool.bin"), sha, "binary"));
  auto moved = registry().GetBinaryPath("t");
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, *first);
  EXPECT_EQ(server.Requests("/v2/tool.bin"), 1);
  EXPECT_TRUE(PathExists(*first));  // old files are left alone
}

TEST_F(DownloadTest, ConcurrentFirstUseLeavesOneWholeFile) {
  Route slow;
  slow.body = testing::ReadFile(tmp.Sub("tool.tar.gz"));
  slow.delay = std::chrono::milliseconds(200);
  server.Set("/slow.tar.gz", slow);
  apps["c"] =
      HostBinaryApp(Pin(server.URL("/slow.tar.gz"), DigestOf("sha256sum", tmp.Sub("tool.tar.gz")),
                        "tar.gz", std::string("tool")));
  BinManager reg = registry();
  std::vector<Result<std::string>> results(8, Fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = reg.GetBinaryPath("c"); });
    }
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, *results[0]);
  }
  EXPECT_EQ(testing::ReadFile(*results[0]), kPayload);
  EXPECT_EQ(ModeOf(*results[0]), 0755u);
  // The cached file and the lock that kept other processes waiting.
  auto inDir = ListDir(cacheDir() + "/.bin/c");
  std::sort(inDir.begin(), inDir.end());
  EXPECT_EQ(inDir, (std::vector<std::string>{".lock", fs::Base(*results[0])}));
  EXPECT_TRUE(ListDir(workDir()).empty());
  EXPECT_EQ(server.Requests("/slow.tar.gz"), 1);
}

TEST_F(DownloadTest, ValidateAllReplacesCachedFilesAndCountsFailures) {
  std::string sha = DigestOf("sha256sum", tmp.Sub("tool.bin"));
  std::string url = serve("tool.bin");
  config::App app = HostBinaryApp(Pin(url, sha, "binary"));
  app.Binary->Binaries["plan9"]["arm"] = Pin(server.URL("/missing"), sha, "binary");
  apps["v"] = app;
  apps["shell-only"].Shell = config::AppConfigShell{"echo", {}, {}};

  std::string cached = cachePathOf("v");
  testing::WriteFile(cached, "stale");
  auto st = registry().ValidateAll();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation failed for 1/2 binaries");
  EXPECT_EQ(testing::ReadFile(cached), kPayload);
  EXPECT_EQ(ModeOf(cached), 0755u);

  apps.erase("v");
  apps["v"] = HostBinaryApp(Pin(url, sha, "binary"));
  EXPECT_TRUE(registry().ValidateAll());
  EXPECT_EQ(server.Requests("/tool.bin"), 2);
}

TEST_F(DownloadTest, InstallTakesRequiredAppsAndInstallAllStopsAtANonBinaryApp) {
  std::string sha = DigestOf("sha256sum", tmp.Sub("tool.bin"));
  server.Serve("/req", kPayload);
  server.Serve("/opt", kPayload);
  apps["req"] = HostBinaryApp(Pin(server.URL("/req"), sha, "binary"), true);
  apps["opt"] = HostBinaryApp(Pin(server.URL("/opt"), sha, "binary"), false);
  ASSERT_TRUE(registry().Install());
  EXPECT_TRUE(PathExists(cachePathOf("req")));
  EXPECT_FALSE(PathExists(cachePathOf("opt")));

  apps["uv"].Uvx = config::AppConfigUVX{"yamllint", ""};
  auto all = registry().InstallAll();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(),
            "failed to get binary path for uv: app 'uv' is not a binary type");
  EXPECT_TRUE(PathExists(cachePathOf("opt")));  // "opt" sorts before "uv"
  EXPECT_EQ(server.Requests("/req"), 1);
}

TEST(ConfigHash, CoversEveryPinFieldButTheHashType) {
  auto base =
      Pin("https://example.invalid/t.tar.gz", "deadbeef", "tar.gz", std::string("bin/tool"));
  auto h = calculateConfigHash(base, "linux", "amd64");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "fa7e392e9bc5c71f0e024e3b3a9c110f679c915ded4a4a042f4301b65a8a7faf");

  auto same = base;
  same.HashType = "sha512";
  EXPECT_EQ(*calculateConfigHash(same, "linux", "amd64"), *h);
  auto noPath = base;
  noPath.BinaryPath.reset();
  auto emptyPath = base;
  emptyPath.BinaryPath = "";
  EXPECT_EQ(*calculateConfigHash(noPath, "linux", "amd64"),
            *calculateConfigHash(emptyPath, "linux", "amd64"));

  std::vector<config::BinaryOsArchInfo> changed(4, base);
  changed[0].URL += "?v=2";
  changed[1].Hash = "deadbeee";
  changed[2].ContentType = "zip";
  changed[3].BinaryPath = "bin/tool2";
  for (const auto& c : changed) EXPECT_NE(*calculateConfigHash(c, "linux", "amd64"), *h);
  EXPECT_NE(*calculateConfigHash(base, "darwin", "amd64"), *h);
  EXPECT_NE(*calculateConfigHash(base, "linux", "arm64"), *h);
}

TEST(MoveFile, ReplacesAnExistingFileWithAnExecutableOne) {
  testing::TempDir tmp;
  std::string src = tmp.Write("work/extracted-1", "new");
  std::string dst = tmp.Write("bin/app/hash", "old");
  ::chmod(dst.c_str(), 0600);
  ASSERT_TRUE(moveFile(src, dst));
  EXPECT_EQ(testing::ReadFile(dst), "new");
  EXPECT_EQ(ModeOf(dst), 0755u);
  EXPECT_FALSE(PathExists(src));

  std::string fresh = tmp.Write("work/extracted-2", "x");
  ASSERT_TRUE(moveFile(fresh, tmp.Sub("deeper/dir/app/hash")));
  EXPECT_EQ(ModeOf(tmp.Sub("deeper/dir/app/hash")), 0755u);
}

}  // namespace
}  // namespace quillmere::binmanager::test

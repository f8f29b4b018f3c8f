// `devtools github-binary` end to end: the built binary refreshes a pin file
// from a local server standing in for the GitHub API.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "appstate/appstate.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::HttpServer;
using testing::RunQuillmere;
using testing::TempDir;

constexpr const char* kToken = "ghp_e2eSecretValue42";

json asset(const std::string& name, const std::string& digest = "") {
  json a = {{"name", name},
            {"browser_download_url", "https://dl.example.invalid/" + name},
            {"size", 100}};
  if (!digest.empty()) a["digest"] = digest;
  return a;
}

// A release with linux, darwin and windows builds but nothing for freebsd.
std::string release(const std::string& app, const std::string& tag) {
  std::string v = tag.substr(1);
  json r = {{"tag_name", tag},
            {"assets",
             {asset(app + "-" + v + "-linux-amd64.tar.gz", "sha256:" + std::string(64, 'a')),
              asset(app + "-" + v + "-linux-arm64.tar.gz", "sha256:" + std::string(64, 'b')),
              asset(app + "-" + v + "-darwin-arm64.zip"),
              asset(app + "-" + v + "-windows-amd64.exe"), asset("checksums.txt")}}};
  return r.dump();
}

std::string hashOf(const std::string& owner, const std::string& repo, const std::string& tag) {
  return appstate::ComputeConfigHash({owner, repo, tag});
}

// alpha has an old freebsd pin and no recorded hash; beta is fresh.
constexpr const char* kPinFile = R"({
  "apps": {
    "alpha": {"owner": "acme", "repo": "alpha", "tag": "v1.0.0"},
    "beta": {"owner": "acme", "repo": "beta", "tag": "v2.0.0"}
  },
  "binaries": {
    "alpha": {"binaries": {"freebsd": {"amd64":
      {"url": "https://old.invalid/f", "hash": "0ld", "contentType": "tar.gz"}}}},
    "orphan": {"configHash": "x", "binaries": {}}
  }
})";

struct Fixture {
  HttpServer server;
  TempDir dir;
  Fixture() {
    server.Serve("/repos/acme/alpha/releases/tags/v1.0.0", release("alpha", "v1.0.0"));
    server.Serve("/repos/acme/beta/releases/tags/v2.0.0", release("beta", "v2.0.0"));
  }
  testing::CmdResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"devtools", "github-binary"});
    env.push_back("QUILLMERE_GITHUB_API_URL=" + server.URL(""));
    env.push_back("QUILLMERE_GITHUB_RETRY_DELAY_MS=10");
    bool tokenGiven = false;
    for (const auto& e : env) tokenGiven = tokenGiven || e.rfind("GITHUB_TOKEN", 0) == 0;
    if (!tokenGiven) env.push_back("GITHUB_TOKEN");
    return RunQuillmere(args, dir.path(), env);
  }
  int requests() const {
    return server.Requests("/repos/acme/alpha/releases/tags/v1.0.0") +
           server.Requests("/repos/acme/beta/releases/tags/v2.0.0") +
           server.Requests("/repos/acme/alpha/releases/latest") +
           server.Requests("/repos/acme/beta/releases/latest");
  }
};

struct FileStamp {
  std::string bytes;
  struct timespec mtime {};
  ino_t inode = 0;
  bool operator==(const FileStamp& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           inode == o.inode;
  }
};

FileStamp stamp(const std::string& path) {
  FileStamp s;
  s.bytes = testing::ReadFile(path);
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  s.mtime = st.st_mtim;
  s.inode = st.st_ino;
  return s;
}

TEST(GithubBinary, RefreshesPinsThenSkipsUnchangedAppsOnTheSecondRun) {
  Fixture f;
  std::string path = f.dir.Write("githubApps.json", kPinFile);

  auto first = f.run({}, {std::string("GITHUB_TOKEN=") + kToken, "QUILLMERE_LOG_LEVEL=debug"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  std::string alphaURL = f.server.URL("/repos/acme/alpha/releases/tags/v1.0.0");
  // darwin/amd64 takes the only macOS asset (an OS-only match); freebsd has none.
  std::string expectedAlpha =
      "Loading githubApps.json...\n"
      "\n=== Processing alpha ===\n"
      "App: alpha (acme/alpha)\n"
      "Current tag: v1.0.0\n"
      "Fetching release v1.0.0...\n" +
      alphaURL +
      "\n"
      "\nDetecting binaries:\n"
      "  darwin/amd64: alpha-1.0.0-darwin-arm64.zip (contentType: zip, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  darwin/arm64: alpha-1.0.0-darwin-arm64.zip (contentType: zip, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  linux/amd64: alpha-1.0.0-linux-amd64.tar.gz (contentType: tar.gz, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  linux/arm64: alpha-1.0.0-linux-arm64.tar.gz (contentType: tar.gz, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  windows/amd64: alpha-1.0.0-windows-amd64.exe (contentType: binary, binaryPath: nil)\n"
      "  windows/arm64: alpha-1.0.0-windows-amd64.exe (contentType: binary, binaryPath: nil)\n"
      "Updated 6 binaries\n"
      "Saving githubApps.json...\n"
      "\n=== Processing beta ===\n";
  EXPECT_EQ(first.out.substr(0, expectedAlpha.size()), expectedAlpha) << first.out;
  EXPECT_NE(first.out.find("\n✓ Processed 2 apps\n✓ Configuration saved to githubApps.json\n"),
            std::string::npos);
  EXPECT_EQ(f.requests(), 2);
  // The token is sent but never shown, even at debug level.
  EXPECT_EQ(f.server.LastHeaders("/repos/acme/beta/releases/tags/v2.0.0")["authorization"],
            std::string("Bearer ") + kToken);
  EXPECT_EQ(first.out.find(kToken), std::string::npos);
  EXPECT_EQ(first.err.find(kToken), std::string::npos);

  json saved = json::parse(testing::ReadFile(path));
  const json& alpha = saved["binaries"]["alpha"];
  EXPECT_EQ(alpha["configHash"], hashOf("acme", "alpha", "v1.0.0"));
  EXPECT_EQ(
      alpha["binaries"]["linux"]["amd64"],
      json::parse(
          R"({"url": "https://dl.example.invalid/alpha-1.0.0-linux-amd64.tar.gz", "hash": ")" +
          std::string(64, 'a') +
          R"(", "contentType": "tar.gz", "binaryPath": "alpha-1.0.0/alpha"})"));
  EXPECT_EQ(alpha["binaries"]["darwin"]["arm64"]["hash"], "");  // asset without a digest
  EXPECT_EQ(alpha["binaries"]["freebsd"]["amd64"]["url"], "https://old.invalid/f");  // kept
  EXPECT_FALSE(alpha["binaries"]["freebsd"].contains("arm64"));
  EXPECT_EQ(saved["binaries"]["orphan"]["configHash"], "x");  // carried over
  EXPECT_EQ(saved["binaries"]["beta"]["configHash"], hashOf("acme", "beta", "v2.0.0"));

  auto before = stamp(path);
  auto second = f.run({});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  for (const auto& [app, tag] : {std::pair{"alpha", "v1.0.0"}, std::pair{"beta", "v2.0.0"}}) {
    std::string line = "Config unchanged (hash: " + hashOf("acme", app, tag).substr(0, 8) +
                       "), skipping binary detection\n";
    EXPECT_NE(second.out.find(line), std::string::npos) << second.out;
  }
  EXPECT_EQ(second.out.find("Saving"), std::string::npos);
  EXPECT_NE(second.out.find("\n✓ Processed 2 apps\n✓ Configuration saved to githubApps.json\n"),
            std::string::npos);
  EXPECT_EQ(f.requests(), 2);
  EXPECT_TRUE(stamp(path) == before);
}

TEST(GithubBinary, UpdateMovesToTheLatestTagOrReportsUpToDate) {
  Fixture f;
  std::string path = f.dir.Write("githubApps.json", kPinFile);
  ASSERT_EQ(f.run({}).exitCode, 0);
  f.server.Serve("/repos/acme/alpha/releases/latest", release("alpha", "v1.0.0"));
  f.server.Serve("/repos/acme/beta/releases/latest", release("beta", "v2.1.0"));
  int tagFetches = f.requests();

  auto r = f.run({"--update"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(
      r.out.find("Current tag: v1.0.0\n"
                 "Fetching latest release...\n"
                 "Latest release: v1.0.0 (already up to date)\n"
                 "Config unchanged (hash: " +
                 hashOf("acme", "alpha", "v1.0.0").substr(0, 8) + "), skipping binary detection\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Current tag: v2.0.0\n"
                       "Fetching latest release...\n"
                       "Latest release: v2.1.0 (updating from v2.0.0)\n"
                       "\nDetecting binaries:\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Fetching release"),
            std::string::npos);  // the latest release is used as fetched
  EXPECT_EQ(f.requests(), tagFetches + 2);

  json saved = json::parse(testing::ReadFile(path));
  EXPECT_EQ(saved["apps"]["beta"]["tag"], "v2.1.0");
  EXPECT_EQ(saved["binaries"]["beta"]["configHash"], hashOf("acme", "beta", "v2.1.0"));
  EXPECT_EQ(saved["binaries"]["beta"]["binaries"]["linux"]["amd64"]["url"],
            "https://dl.example.invalid/beta-2.1.0-linux-amd64.tar.gz");
  EXPECT_EQ(saved["apps"]["alpha"]["tag"], "v1.0.0");
}

TEST(GithubBinary, PerAppFailuresAreReportedAndTheOthersStillRun) {
  Fixture f;
  f.server.Serve("/repos/acme/gone/releases/tags/v9", "{\"message\":\"Not Found\"}", 404);
  f.server.Serve("/repos/acme/limited/releases/tags/v1",
                 "{\"message\":\"API rate limit exceeded\"}", 403);
  f.server.Serve("/repos/acme/odd/releases/tags/v1",
                 R"({"tag_name": "v1", "assets": [{"name": "odd-solaris-sparc.tar.gz"}]})");
  std::string path = f.dir.Write("sub/custom.json", R"({"apps": {
    "alpha": {"owner": "acme", "repo": "alpha", "tag": "v1.0.0"},
    "gamma": {"owner": "acme", "repo": "gamma"},
    "gone": {"owner": "acme", "repo": "gone", "tag": "v9"},
    "limited": {"owner": "acme", "repo": "limited", "tag": "v1"},
    "odd": {"owner": "acme", "repo": "odd", "tag": "v1"}
  }})");

  auto r = f.run({"-f", "sub/custom.json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Loading sub/custom.json...\n", 0), 0u);
  EXPECT_EQ(r.err,
            "Skipping gamma: app 'gamma' is missing 'tag' field\n"
            "Error fetching release: release not found: " +
                f.server.URL("/repos/acme/gone/releases/tags/v9") +
                "\n"
                "Error fetching release: GitHub API rate limit exceeded. Set GITHUB_TOKEN "
                "environment variable for "
                "higher limits.\n"
                "Error updating binaries for odd: no binaries were detected\n");
  EXPECT_EQ(f.server.Requests("/repos/acme/limited/releases/tags/v1"), 1);
  EXPECT_NE(r.out.find("Saving sub/custom.json...\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n✓ Processed 5 apps\n✓ Configuration saved to sub/custom.json\n"),
            std::string::npos);

  json saved = json::parse(testing::ReadFile(path));
  EXPECT_EQ(saved["binaries"]["alpha"]["configHash"], hashOf("acme", "alpha", "v1.0.0"));
  // odd's hash was recorded in memory but it came after the last save.
  EXPECT_FALSE(saved["binaries"].contains("odd"));
}

TEST(GithubBinary, FileProblemsAndArgumentsEndWithStatusOne) {
  Fixture f;
  auto missing = f.run({});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "Loading githubApps.json...\n");
  EXPECT_EQ(missing.err.rfind("Error: failed to read githubApps.json: ", 0), 0u) << missing.err;

  f.dir.Write("empty.json", "{\"binaries\": {}}");
  auto empty = f.run({"--file", "empty.json"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err, "Error: no apps found in empty.json\n");

  std::string path = f.dir.Write("githubApps.json", kPinFile);
  auto positional = f.run({"extra"});
  EXPECT_EQ(positional.exitCode, 1);
  EXPECT_EQ(positional.out, "");  // rejected before anything is loaded
  EXPECT_EQ(testing::ReadFile(path), kPinFile);
  EXPECT_EQ(f.requests(), 0);
}

}  // namespace
}  // namespace quillmere

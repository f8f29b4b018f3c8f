// `devtools github-binary` end to end: the built binary refreshes a pin file
// from a local server standing in for the GitHub API.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "appstate/appstate.hpp"
#include "binmanager/hash.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::HttpServer;
using testing::RunQuillmere;
using testing::TempDir;

// The checks search standard output and standard error for this exact text, so it must not occur
// in them for any other reason.
constexpr const char* kToken = "ghp_e2eSecretValue42";

// Expected hashes come from the program's own helper, so these tests check which bytes were
// hashed, not the hash algorithm itself.
std::string sha256(const std::string& bytes) { return binmanager::Sha256Hex(bytes); }

// Release assets made for real and served by the local server, so the
// command can open them. Each release of app A at version V holds:
//   A-V-linux-amd64.tar.gz   A-V/A and a README, with a digest
//   A-V-linux-arm64.tar.gz   bin/A-V-linux-arm64 (not where the name says), no digest
//   A-V-darwin-arm64.zip     A-V/A, no digest
//   A-V-windows-amd64.exe    with a digest
// and things that must never be pinned: a signature, a package, a tar.bz2
// and the checksum list.
class Releases {
 public:
  // Keeps only a reference, so the server must outlive this object.
  explicit Releases(HttpServer& server) : server_(server) {}

  // Builds the archives in work_, registers every asset with the server and returns the release
  // description as JSON text. The caller still has to serve that text under an API path. Calling
  // it again for the same app and tag rebuilds the archives and serves the new bytes with a
  // matching digest.
  std::string json(const std::string& app, const std::string& tag) {
    // Drops the first character: "v1.0.0" gives "1.0.0", so asset names carry no "v". An empty tag
    // would make substr throw.
    std::string v = tag.substr(1);
    std::string base = app + "-" + v;
    std::string prog = "#!/bin/sh\necho " + app + " " + v + "\n";
    // The staging directory s is removed first because the arm64 tarball packs all of s/bin: a
    // program left from an earlier release would end up in it. The amd64 tarball names its two
    // members, so it stays free of the bin copy. The program text stands inside single quotes in
    // the shell, so an app name must not contain one.
    testing::Sh("rm -rf s && mkdir -p s/" + base + " s/bin && printf '%s' '" + prog + "' > s/" +
                    base + "/" + app + " && cp s/" + base + "/" + app + " s/bin/" + base +
                    "-linux-arm64 && chmod 755 s/" + base + "/" + app + " s/bin/" + base +
                    "-linux-arm64 && echo docs > s/README && "
                    "tar czf " +
                    base + "-linux-amd64.tar.gz -C s README " + base + "/" + app + " && tar czf " +
                    base +
                    "-linux-arm64.tar.gz -C s README bin && "
                    "(cd s && zip -q ../" +
                    base + "-darwin-arm64.zip README " + base + "/" + app + ")",
                work_.path());
    // Inside this class json names the member function, so the library type needs its qualified
    // name.
    nlohmann::json assets = nlohmann::json::array();
    // Size, digest and served body all come from the same bytes, so they cannot disagree. An asset
    // added without a digest leaves the command no way to learn the hash except by downloading it.
    auto add = [&](const std::string& name, const std::string& bytes, bool digest) {
      server_.Serve("/dl/" + name, bytes);
      nlohmann::json a = {{"name", name},
                          {"browser_download_url", server_.URL("/dl/" + name)},
                          {"size", bytes.size()}};
      if (digest) a["digest"] = "sha256:" + sha256(bytes);
      assets.push_back(a);
    };
    auto file = [&](const std::string& name) { return testing::ReadFile(work_.Sub(name)); };
    // The decoys for linux-amd64 are listed before the real tarball, so code that took the first
    // name with the right platform in it would pin a wrong asset and fail the tests.
    add(base + "-linux-amd64.tar.gz.asc", "-----BEGIN PGP SIGNATURE-----", false);
    add(base + "-linux-amd64.deb", "!<arch>", false);
    add(base + "-linux-amd64.tar.bz2", "BZh", false);
    add(base + "-linux-amd64.tar.gz", file(base + "-linux-amd64.tar.gz"), true);
    add(base + "-linux-arm64.tar.gz", file(base + "-linux-arm64.tar.gz"), false);
    add(base + "-darwin-arm64.zip", file(base + "-darwin-arm64.zip"), false);
    // A bare program instead of an archive: its pin has content type "binary" and no path inside
    // an archive.
    add(base + "-windows-amd64.exe", "MZ" + app, true);
    // Every release serves this same path, so its request count covers all the apps together. The
    // body is empty each time, so replacing it changes nothing.
    add("checksums.txt", "", false);
    return nlohmann::json{{"tag_name", tag}, {"assets", assets}}.dump();
  }
  // Bytes of an asset as served.
  std::string bytes(const std::string& name) { return testing::ReadFile(work_.Sub(name)); }

 private:
  HttpServer& server_;
  TempDir work_;
};

// The order owner, repo, tag matters: the result is compared with the configHash the command
// stores. A new tag gives a new hash, which is what makes the command detect the binaries again.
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

// One server, its releases and a working directory for one test. The server is declared before
// releases because members are built in that order and releases binds to it; destruction runs the
// other way round.
struct Fixture {
  HttpServer server;
  Releases releases{server};
  TempDir dir;
  // Only the two tagged releases are served from the start. A test that uses --update has to add
  // the releases/latest answers itself.
  Fixture() {
    server.Serve("/repos/acme/alpha/releases/tags/v1.0.0", releases.json("alpha", "v1.0.0"));
    server.Serve("/repos/acme/beta/releases/tags/v2.0.0", releases.json("beta", "v2.0.0"));
  }
  // Runs the subcommand in dir with the API address pointing at the local server. Both vectors are
  // taken by value because the fixed arguments and settings are added to them. The fixture's
  // settings come after the test's own, so a test that needs another API address must call
  // RunQuillmere directly.
  testing::CmdResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"devtools", "github-binary"});
    env.push_back("QUILLMERE_GITHUB_API_URL=" + server.URL(""));
    env.push_back("QUILLMERE_GITHUB_RETRY_DELAY_MS=10");
    env.push_back("QUILLMERE_CACHE_DIR=" + dir.Sub("cache"));
    bool tokenGiven = false;
    // rfind with position 0 can only match at the start, so this is a prefix test. It accepts both
    // the bare name and NAME=value, and the bare entry is added below only if the test gave
    // neither.
    for (const auto& e : env) tokenGiven = tokenGiven || e.rfind("GITHUB_TOKEN", 0) == 0;
    if (!tokenGiven) env.push_back("GITHUB_TOKEN");
    return RunQuillmere(args, dir.path(), env);
  }
  // Counts release lookups for alpha and beta, by tag and latest together. Asset downloads and
  // other apps are left out. The count grows over the whole test, so a later run is judged by the
  // difference.
  int requests() const {
    return server.Requests("/repos/acme/alpha/releases/tags/v1.0.0") +
           server.Requests("/repos/acme/beta/releases/tags/v2.0.0") +
           server.Requests("/repos/acme/alpha/releases/latest") +
           server.Requests("/repos/acme/beta/releases/latest");
  }
};

// Tells an untouched file from one rewritten with the same content: a rewrite in place moves the
// modification time, and replacing the file by a rename normally changes the inode.
struct FileStamp {
  std::string bytes;
  struct timespec mtime {};
  ino_t inode = 0;
  bool operator==(const FileStamp& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           inode == o.inode;
  }
};

// ASSERT macros cannot be used in a function that returns a value, so a failed stat is recorded as
// a failure and the stamp keeps zero for time and inode.
FileStamp stamp(const std::string& path) {
  FileStamp s;
  s.bytes = testing::ReadFile(path);
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  s.mtime = st.st_mtim;
  s.inode = st.st_ino;
  return s;
}

// The first run fills the pins and records the hashes; the second must find those hashes and leave
// network and file alone. Both runs share one fixture, so the request counts add up across them.
TEST(GithubBinary, RefreshesPinsThenSkipsUnchangedAppsOnTheSecondRun) {
  Fixture f;
  std::string path = f.dir.Write("githubApps.json", kPinFile);

  // Debug level gives the token check further down the most output to search.
  auto first = f.run({}, {std::string("GITHUB_TOKEN=") + kToken, "QUILLMERE_LOG_LEVEL=debug"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  std::string alphaURL = f.server.URL("/repos/acme/alpha/releases/tags/v1.0.0");
  // The arm64 zip is no build for darwin/amd64, the x86-64 exe none for
  // windows/arm64; freebsd has nothing. Signature, package and tar.bz2 are
  // never candidates. linux/arm64 keeps its program where the name does not say.
  std::string expectedAlpha =
      "Loading githubApps.json...\n"
      "\n=== Processing alpha ===\n"
      "App: alpha (acme/alpha)\n"
      "Current tag: v1.0.0\n"
      "Fetching release v1.0.0...\n" +
      alphaURL +
      "\n"
      "\nDetecting binaries:\n"
      "  darwin/arm64: alpha-1.0.0-darwin-arm64.zip (contentType: zip, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  linux/amd64: alpha-1.0.0-linux-amd64.tar.gz (contentType: tar.gz, binaryPath: "
      "alpha-1.0.0/alpha)\n"
      "  linux/arm64: alpha-1.0.0-linux-arm64.tar.gz (contentType: tar.gz, binaryPath: "
      "bin/alpha-1.0.0-linux-arm64)\n"
      "  windows/amd64: alpha-1.0.0-windows-amd64.exe (contentType: binary, binaryPath: nil)\n"
      "Updated 4 binaries\n"
      "Saving githubApps.json...\n"
      "\n=== Processing beta ===\n";
  // Only the beginning is compared, up to the heading for beta, but that part must match byte for
  // byte. An extra line on standard output, such as a log message, would break it.
  EXPECT_EQ(first.out.substr(0, expectedAlpha.size()), expectedAlpha) << first.out;
  EXPECT_NE(first.err.find("  darwin/amd64: not pinned: no matching binary found for darwin/amd64 "
                           "(the darwin assets are built for other architectures)\n"),
            std::string::npos)
      << first.err;
  // alpha ends with 5 pins: the 4 detected now plus the old freebsd/amd64 one, which no new asset
  // replaces. beta had no earlier pins, so it has just its 4.
  EXPECT_NE(first.out.find("\n✓ Processed 2 apps\n✓ Configuration saved to githubApps.json\n"
                           "\nSummary:\n  alpha: updated (v1.0.0, 5 pins)\n"
                           "  beta: updated (v2.0.0, 4 pins)\n"),
            std::string::npos)
      << first.out;
  // One lookup for each app.
  EXPECT_EQ(f.requests(), 2);
  // Nothing to choose from was ever fetched; nothing fetched was kept.
  for (const char* never : {"alpha-1.0.0-linux-amd64.tar.gz.asc", "alpha-1.0.0-linux-amd64.deb",
                            "alpha-1.0.0-linux-amd64.tar.bz2", "checksums.txt"}) {
    EXPECT_EQ(f.server.Requests(std::string("/dl/") + never), 0) << never;
  }
  // The exe has a digest: nothing to learn from downloading it.
  EXPECT_EQ(f.server.Requests("/dl/alpha-1.0.0-windows-amd64.exe"), 0);
  // is_empty throws when the path does not exist, so this also requires that the command created
  // its temporary directory.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.Sub("cache/tmp")));
  // The token is sent but never shown, even at debug level.
  EXPECT_EQ(f.server.LastHeaders("/repos/acme/beta/releases/tags/v2.0.0")["authorization"],
            std::string("Bearer ") + kToken);
  EXPECT_EQ(first.out.find(kToken), std::string::npos);
  EXPECT_EQ(first.err.find(kToken), std::string::npos);

  // The file is read back from disk, so what follows checks what was really saved and not what the
  // output claims.
  json saved = json::parse(testing::ReadFile(path));
  const json& alpha = saved["binaries"]["alpha"];
  EXPECT_EQ(alpha["configHash"], hashOf("acme", "alpha", "v1.0.0"));
  // The whole object is compared, so a missing or an additional field fails as well. The hash is
  // that of the archive, not of the program inside it.
  EXPECT_EQ(alpha["binaries"]["linux"]["amd64"],
            json({{"url", f.server.URL("/dl/alpha-1.0.0-linux-amd64.tar.gz")},
                  {"hash", sha256(f.releases.bytes("alpha-1.0.0-linux-amd64.tar.gz"))},
                  {"contentType", "tar.gz"},
                  {"binaryPath", "alpha-1.0.0/alpha"}}));
  // Assets without a digest get the one of the bytes downloaded.
  EXPECT_EQ(alpha["binaries"]["darwin"]["arm64"]["hash"],
            sha256(f.releases.bytes("alpha-1.0.0-darwin-arm64.zip")));
  EXPECT_EQ(alpha["binaries"]["linux"]["arm64"]["hash"],
            sha256(f.releases.bytes("alpha-1.0.0-linux-arm64.tar.gz")));
  // alpha is a const reference, and operator[] on a const json requires the key to exist, so
  // absence has to be asked with contains.
  EXPECT_FALSE(alpha["binaries"]["darwin"].contains("amd64"));
  EXPECT_EQ(alpha["binaries"]["freebsd"]["amd64"]["url"], "https://old.invalid/f");  // kept
  EXPECT_FALSE(alpha["binaries"]["freebsd"].contains("arm64"));
  EXPECT_EQ(saved["binaries"]["orphan"]["configHash"], "x");  // carried over
  EXPECT_EQ(saved["binaries"]["beta"]["configHash"], hashOf("acme", "beta", "v2.0.0"));

  // Taken before the second run, to be compared after it.
  auto before = stamp(path);
  auto second = f.run({});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  for (const auto& [app, tag] : {std::pair{"alpha", "v1.0.0"}, std::pair{"beta", "v2.0.0"}}) {
    // The output shows the first 8 characters of the hash, so the expected line is cut the same
    // way.
    std::string line = "Config unchanged (hash: " + hashOf("acme", app, tag).substr(0, 8) +
                       "), skipping binary detection\n";
    EXPECT_NE(second.out.find(line), std::string::npos) << second.out;
  }
  // No "Saving" line appears when nothing changed, yet the closing "Configuration saved" line is
  // still printed.
  EXPECT_EQ(second.out.find("Saving"), std::string::npos);
  EXPECT_NE(second.out.find("\n✓ Processed 2 apps\n✓ Configuration saved to githubApps.json\n"),
            std::string::npos);
  // Still the 2 lookups of the first run, so the second one asked the API nothing.
  EXPECT_EQ(f.requests(), 2);
  EXPECT_TRUE(stamp(path) == before);
}

// Covers both outcomes of --update in one run: alpha's latest release is the tag it already has,
// beta's is newer.
TEST(GithubBinary, UpdateMovesToTheLatestTagOrReportsUpToDate) {
  Fixture f;
  std::string path = f.dir.Write("githubApps.json", kPinFile);
  // This run records the hashes. Without it alpha would have none, and the update could not report
  // it as unchanged.
  ASSERT_EQ(f.run({}).exitCode, 0);
  f.server.Serve("/repos/acme/alpha/releases/latest", f.releases.json("alpha", "v1.0.0"));
  f.server.Serve("/repos/acme/beta/releases/latest", f.releases.json("beta", "v2.1.0"));
  // The baseline for the count below, taken after the first run has made its lookups by tag.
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
  // One latest lookup for each app and no further lookup by tag.
  EXPECT_EQ(f.requests(), tagFetches + 2);

  // The tag, the hash and the pin addresses of beta must all move to v2.1.0 together; a hash left
  // at the old tag would not match the stored one on the next run.
  json saved = json::parse(testing::ReadFile(path));
  EXPECT_EQ(saved["apps"]["beta"]["tag"], "v2.1.0");
  EXPECT_EQ(saved["binaries"]["beta"]["configHash"], hashOf("acme", "beta", "v2.1.0"));
  EXPECT_EQ(saved["binaries"]["beta"]["binaries"]["linux"]["amd64"]["url"],
            f.server.URL("/dl/beta-2.1.0-linux-amd64.tar.gz"));
  EXPECT_EQ(saved["apps"]["alpha"]["tag"], "v1.0.0");
}

// Five apps, of which only alpha can succeed: gamma has no tag, gone answers 404, limited answers
// 403, and odd has a release with no asset for a supported platform. The second half repairs the
// four and runs again.
TEST(GithubBinary, PerAppFailuresAreReportedAndTheOthersStillRun) {
  Fixture f;
  f.server.Serve("/repos/acme/gone/releases/tags/v9", "{\"message\":\"Not Found\"}", 404);
  f.server.Serve("/repos/acme/limited/releases/tags/v1",
                 "{\"message\":\"API rate limit exceeded\"}", 403);
  f.server.Serve("/repos/acme/odd/releases/tags/v1",
                 R"({"tag_name": "v1", "assets": [{"name": "odd-solaris-sparc.tar.gz"}]})");
  // The file lies in a subdirectory, so the test also shows that the path given with -f is used
  // for loading, for saving and in the messages. odd has an earlier entry, which lets the test see
  // that a failure leaves it alone.
  std::string path = f.dir.Write("sub/custom.json", R"({"apps": {
    "alpha": {"owner": "acme", "repo": "alpha", "tag": "v1.0.0"},
    "gamma": {"owner": "acme", "repo": "gamma"},
    "gone": {"owner": "acme", "repo": "gone", "tag": "v9"},
    "limited": {"owner": "acme", "repo": "limited", "tag": "v1"},
    "odd": {"owner": "acme", "repo": "odd", "tag": "v1"}
  }, "binaries": {"odd": {"configHash": "before", "binaries": {}}}})");

  auto r = f.run({"-f", "sub/custom.json"});
  // One failed app is enough for status 1, although alpha's new pins are saved.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Loading sub/custom.json...\n", 0), 0u);
  // The elements are made std::string one by one because a braced list in a range-for needs a
  // single element type.
  for (const std::string& line :
       {std::string("Skipping gamma: app 'gamma' is missing 'tag' field\n"),
        "Error fetching release: release not found: " +
            f.server.URL("/repos/acme/gone/releases/tags/v9") + "\n",
        std::string("Error fetching release: GitHub API rate limit exceeded. Set GITHUB_TOKEN "
                    "environment variable for higher limits.\n"),
        std::string("Error updating binaries for odd: no binaries were detected\n"),
        std::string("Error: 4 of 5 apps failed; they keep their previous pins and are retried "
                    "next run\n")}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // A rate limit is not retried: one request, then the app counts as failed.
  EXPECT_EQ(f.server.Requests("/repos/acme/limited/releases/tags/v1"), 1);
  EXPECT_NE(r.out.find("Saving sub/custom.json...\n"), std::string::npos);
  // alpha has 4 pins here and not 5, because this file holds no old freebsd pin to carry over.
  EXPECT_NE(r.out.find("\n✓ Processed 5 apps\n✓ Configuration saved to sub/custom.json\n"
                       "\nSummary:\n"
                       "  alpha: updated (v1.0.0, 4 pins)\n"
                       "  gamma: failed: app 'gamma' is missing 'tag' field\n"
                       "  gone: failed: release not found: " +
                       f.server.URL("/repos/acme/gone/releases/tags/v9") +
                       "\n"
                       "  limited: failed: GitHub API rate limit exceeded. Set GITHUB_TOKEN "
                       "environment variable for higher limits.\n"
                       "  odd: failed: no binaries were detected\n"),
            std::string::npos)
      << r.out;

  json saved = json::parse(testing::ReadFile(path));
  EXPECT_EQ(saved["binaries"]["alpha"]["configHash"], hashOf("acme", "alpha", "v1.0.0"));
  // A failed app keeps its entry as it was, so the next run tries it again.
  EXPECT_EQ(saved["binaries"]["odd"]["configHash"], "before");
  // An app that failed and had no entry before does not get an empty one.
  EXPECT_FALSE(saved["binaries"].contains("gone"));

  // Once the releases are there, the failed apps are detected; alpha is not.
  f.server.Serve("/repos/acme/gone/releases/tags/v9", f.releases.json("gone", "v9.0"));
  // These answers take the place of the failing ones on the same paths. The path keeps the
  // configured tag v1, while the version in the asset names comes from v1.0.
  f.server.Serve("/repos/acme/odd/releases/tags/v1", f.releases.json("odd", "v1.0"));
  f.server.Serve("/repos/acme/limited/releases/tags/v1", f.releases.json("limited", "v1.0"));
  // saved is the file as the command wrote it, so alpha's recorded hash goes back in with it. That
  // is why alpha is reported as unchanged in the second run.
  saved["apps"]["gamma"]["tag"] = "v1";
  f.dir.Write("sub/custom.json", saved.dump());
  f.server.Serve("/repos/acme/gamma/releases/tags/v1", f.releases.json("gamma", "v1.0"));
  auto again = f.run({"-f", "sub/custom.json"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  for (const char* app : {"gamma", "gone", "limited", "odd"}) {
    EXPECT_NE(again.out.find(std::string("  ") + app + ": updated ("), std::string::npos)
        << again.out;
  }
  EXPECT_NE(again.out.find("  alpha: unchanged (v1.0.0)\n"), std::string::npos) << again.out;
}

// A tag from --update is stored only with the pins of that release.
TEST(GithubBinary, AFailedUpdateKeepsTheOldTagAndPins) {
  Fixture f;
  std::string path = f.dir.Write("githubApps.json", kPinFile);
  // Gives beta real pins and a hash first, so there is something to lose when the update fails.
  ASSERT_EQ(f.run({}).exitCode, 0);
  json before = json::parse(testing::ReadFile(path));
  // alpha is up to date, which leaves beta as the one app that fails and causes status 1.
  f.server.Serve("/repos/acme/alpha/releases/latest", f.releases.json("alpha", "v1.0.0"));
  f.server.Serve("/repos/acme/beta/releases/latest",
                 R"({"tag_name": "v3.0.0", "assets": [{"name": "beta.tar.zst"}]})");
  auto r = f.run({"--update"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The move to v3.0.0 is announced before detection fails, so the output alone does not show that
  // the tag was kept; the saved file does.
  EXPECT_NE(r.out.find("Latest release: v3.0.0 (updating from v2.0.0)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  beta: failed: no binaries were detected\n"), std::string::npos) << r.out;
  json after = json::parse(testing::ReadFile(path));
  EXPECT_EQ(after["apps"]["beta"], before["apps"]["beta"]);
  EXPECT_EQ(after["binaries"]["beta"], before["binaries"]["beta"]);
}

TEST(GithubBinary, AMalformedApiAddressIsRefusedBeforeAnyRequest) {
  Fixture f;
  f.dir.Write("githubApps.json", kPinFile);
  // One address without a scheme, one with a scheme other than HTTP and one without a host.
  for (const std::string bad : {"api.github.example", "ftp://api.example", "http://"}) {
    SCOPED_TRACE(bad);
    // Fixture::run would append its own API address after this one, so the binary is started
    // directly. The token is passed so that the error message can be searched for it.
    auto r =
        RunQuillmere({"devtools", "github-binary"}, f.dir.path(),
                     {"QUILLMERE_GITHUB_API_URL=" + bad, std::string("GITHUB_TOKEN=") + kToken});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Error: invalid QUILLMERE_GITHUB_API_URL \"" + bad + "\": ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
  }
  // Checked once after the loop, so it covers all three addresses.
  EXPECT_EQ(f.requests(), 0);
}

// The order matters: the first run needs githubApps.json to be absent, so the file is written only
// for the last case.
TEST(GithubBinary, FileProblemsAndArgumentsEndWithStatusOne) {
  Fixture f;
  auto missing = f.run({});
  EXPECT_EQ(missing.exitCode, 1);
  // The loading line comes before the read, so it is printed even when the file is missing.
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
  // A rejected command line must leave the file exactly as it was.
  EXPECT_EQ(testing::ReadFile(path), kPinFile);
  EXPECT_EQ(f.requests(), 0);
}

}  // namespace
}  // namespace quillmere

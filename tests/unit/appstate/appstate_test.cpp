/*
 * Checks how the pin file is loaded, saved, validated and hashed, through real files in temporary
 * directories. Round-trip tests write a JSON text or build a State, inspect the Apps and Binaries
 * maps and compare what Save or Marshal produces as exact text, so key order, escapes and the
 * final newline all count. The fixture is only read and its text copied, which leaves the source
 * tree untouched. The umask and file size tests change process-wide state and must put it back
 * before other tests run.
 */
#include "appstate/appstate.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::appstate {
namespace {

using quillmere::testing::ReadFile;
using quillmere::testing::SourceDir;
using quillmere::testing::TempDir;

std::string fixturePath() { return SourceDir() + "/tests/unit/appstate/testdata/githubApps.json"; }

mode_t fileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AppState, EmptyObjectLoadsAsEmptyMapsAndSavesBack) {
  TempDir dir;
  std::string path = dir.Write("githubApps.json", "{}");
  auto state = Load(path);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_TRUE(state->Apps.empty());
  EXPECT_TRUE(state->Binaries.empty());
  ASSERT_TRUE(Save(path, *state));
  // Sections absent from the input are written as empty objects, so a file loaded from {} does not
  // come back unchanged.
  EXPECT_EQ(ReadFile(path), "{\n  \"apps\": {},\n  \"binaries\": {}\n}\n");
}

TEST(AppState, NullOrMissingSectionsLoadAsEmptyMaps) {
  // Null is tried at four depths: the whole document, a section, one app and an entry's inner map.
  // The loops check just the entries that were loaded; an input whose maps come out empty is
  // tested by the ASSERT alone.
  for (const char* text :
       {"null", R"({"apps": null})", R"({"binaries": null, "apps": {"x": null}})",
        R"({"binaries": {"x": {"binaries": null}}})"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    auto state = Load(dir.Write("g.json", text));
    ASSERT_TRUE(state) << state.error().message();
    for (const auto& [name, meta] : state->Apps) EXPECT_TRUE(meta.Owner.empty()) << name;
    for (const auto& [name, entry] : state->Binaries) EXPECT_TRUE(entry.Binaries.empty()) << name;
  }
}

TEST(AppState, RealisticFileRoundTripsByteForByte) {
  std::string original = ReadFile(fixturePath());
  TempDir dir;
  std::string path = dir.Write("githubApps.json", original);
  auto state = Load(path);
  ASSERT_TRUE(state) << state.error().message();

  EXPECT_EQ(state->Apps.size(), 13u);
  EXPECT_EQ(state->Apps.at("shfmt").Owner, "mvdan");
  EXPECT_EQ(state->Apps.at("shfmt").Repo, "sh");
  const auto& golangci = state->Binaries.at("golangci-lint");
  const auto& win = golangci.Binaries.at("windows").at("amd64");
  EXPECT_EQ(win.URL,
            "https://github.com/golangci/golangci-lint/releases/download/v2.7.2/"
            "golangci-lint-2.7.2-windows-amd64.zip");
  EXPECT_EQ(win.ContentType, "zip");
  EXPECT_EQ(win.BinaryPath, "golangci-lint-2.7.2-windows-amd64/golangci-lint.exe");
  // Optional fields must stay unset rather than become empty strings, or saving could add keys
  // that the original lacks and break the byte comparison at the end.
  EXPECT_FALSE(win.HashType.has_value());
  EXPECT_FALSE(
      state->Binaries.at("hadolint").Binaries.at("linux").at("amd64").BinaryPath.has_value());

  // The fixture's hashes were computed independently; entries never detected have none.
  for (const auto& [name, entry] : state->Binaries) {
    SCOPED_TRACE(name);
    // These two entries have no stored hash to compare; every other entry must match the hash
    // computed from the app of the same name, and at() throws if that app is absent.
    if (name == "protolint" || name == "utpm") {
      EXPECT_EQ(entry.ConfigHash, "");
      EXPECT_TRUE(entry.Binaries.empty());
    } else {
      EXPECT_EQ(entry.ConfigHash, ComputeConfigHash(state->Apps.at(name)));
    }
  }

  ASSERT_TRUE(Save(path, *state));
  EXPECT_EQ(ReadFile(path), original);
}

TEST(AppState, SaveWritesRecordFieldsInOrderMapKeysByBytesAndEscapes) {
  State state;
  state.Apps["b<&>"] = {"own\u2028er", "re\u2029po", "v1"};
  state.Apps["Z"] = {"o", "r", "t"};
  config::BinaryOsArchInfo pin;
  pin.URL = "https://example.test/a?x=1&y=<2>";
  pin.Hash = "abc";
  pin.HashType = "sha512";
  pin.ContentType = "tar.gz";
  pin.BinaryPath = "";  // present though empty: kept
  BinariesEntry entry;
  entry.ConfigHash = "h";
  entry.Binaries["linux"]["arm64"] = pin;
  // The pin was copied into arm64 above, so clearing its optional fields now affects just the
  // amd64 copy.
  pin.HashType.reset();
  pin.BinaryPath.reset();
  entry.Binaries["linux"]["amd64"] = pin;
  entry.Binaries["freebsd"];
  state.Binaries["b<&>"] = entry;
  state.Binaries["carried"] = {};  // no configHash: left out

  const std::string expected = R"({
  "apps": {
    "Z": {
      "owner": "o",
      "repo": "r",
      "tag": "t"
    },
    "b\u003c\u0026\u003e": {
      "owner": "own\u2028er",
      "repo": "re\u2029po",
      "tag": "v1"
    }
  },
  "binaries": {
    "b\u003c\u0026\u003e": {
      "configHash": "h",
      "binaries": {
        "freebsd": {},
        "linux": {
          "amd64": {
            "url": "https://example.test/a?x=1\u0026y=\u003c2\u003e",
            "hash": "abc",
            "contentType": "tar.gz"
          },
          "arm64": {
            "url": "https://example.test/a?x=1\u0026y=\u003c2\u003e",
            "hash": "abc",
            "hashType": "sha512",
            "contentType": "tar.gz",
            "binaryPath": ""
          }
        }
      }
    },
    "carried": {
      "binaries": {}
    }
  }
}
)";
  TempDir dir;
  std::string path = dir.Sub("githubApps.json");
  ASSERT_TRUE(Save(path, state));
  EXPECT_EQ(ReadFile(path), expected);

  // Reading it back gives the same state, escapes and optional fields included.
  auto loaded = Load(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Apps.at("b<&>").Owner, "own\u2028er");
  const auto& arm = loaded->Binaries.at("b<&>").Binaries.at("linux").at("arm64");
  EXPECT_EQ(arm.HashType, "sha512");
  EXPECT_EQ(arm.BinaryPath, "");
  EXPECT_TRUE(loaded->Binaries.at("b<&>").Binaries.at("freebsd").empty());
  EXPECT_EQ(Marshal(*loaded), expected);
}

TEST(AppState, LoadIgnoresUnknownKeys) {
  TempDir dir;
  std::string path = dir.Write("g.json", R"({
    "sources": {"x": ["y"]},
    "apps": {"a": {"owner": "o", "repo": "r", "tag": "t", "note": 1}},
    "binaries": {"a": {"extra": [], "binaries": {"linux": {"amd64": {"url": "u", "hash": "h",
      "contentType": "binary", "note": {"deep": true}}}}}}
  })");
  auto state = Load(path);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->Binaries.at("a").Binaries.at("linux").at("amd64").URL, "u");
  std::string text = Marshal(*state);
  // The word occurs in both an app and a pin of the input, so one search covers the two levels;
  // the search for sources covers the top level.
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("sources"), std::string::npos);
}

TEST(AppState, LoadErrorsNameThePinFile) {
  TempDir dir;
  struct Case {
    const char* content;  // null: no file at all
    const char* prefix;
    const char* detail;
  } cases[] = {
      {nullptr, "failed to read githubApps.json: ", ""},
      {"{\"apps\": ", "failed to parse githubApps.json: ", "parse error"},
      {"[]", "failed to parse githubApps.json: ", "array"},
      {R"({"apps": {"a": {"owner": 5}}})", "failed to parse githubApps.json: ", "apps.a.owner"},
      {R"({"binaries": {"a": {"binaries": {"linux": {"amd64": {"url": []}}}}}})",
       "failed to parse githubApps.json: ", "binaries.a.binaries.linux.amd64.url"},
      {R"({"binaries": {"a": {"binaries": {"linux": "x"}}}})",
       "failed to parse githubApps.json: ", "binaries.a.binaries.linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    // Neither path ends in githubApps.json, yet each expected message names it: that name is fixed
    // text and is not taken from the path.
    std::string path =
        c.content ? dir.Write("custom-name.json", c.content) : dir.Sub("missing.json");
    auto state = Load(path);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message().rfind(c.prefix, 0), 0u) << state.error().message();
    EXPECT_NE(state.error().message().find(c.detail), std::string::npos) << state.error().message();
  }
}

// A new file follows the umask: 077 keeps it private.
TEST(AppState, SaveKeepsModeOfExistingFileAndNewOnesFollowTheUmask) {
  TempDir dir;
  std::string existing = dir.Write("old.json", "{}");
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  ASSERT_TRUE(Save(existing, State{}));
  EXPECT_EQ(fileMode(existing), 0600u);

  std::string fresh = dir.Sub("new.json");
  // The umask belongs to the whole process, so the result is kept and asserted after the old mask
  // is back; a failing ASSERT before that would return early and leave 077 in force.
  mode_t old = ::umask(077);
  auto saved = Save(fresh, State{});
  ::umask(old);
  ASSERT_TRUE(saved);
  EXPECT_EQ(fileMode(fresh), 0600u);
}

// Makes writes past `limit` bytes fail with EFBIG for the life of the guard.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit is lowered, since SIGXFSZ by default kills the process instead of
    // letting write() fail with EFBIG.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Lowering the soft limit alone lets the destructor raise it again without privileges, as the
    // hard limit stays as it was.
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // Restored last, so the signal stays ignored until the limit is lifted.
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST(AppState, FailedSaveLeavesThePreviousFileIntact) {
  std::string original = ReadFile(fixturePath());
  TempDir dir;
  std::string path = dir.Write("githubApps.json", original);
  auto state = Load(path);
  ASSERT_TRUE(state);
  state->Apps["zz-new"] = {"owner", "repo", "v1"};  // the new text is longer than the old

  Status saved;
  {
    // The inner scope lifts the limit before the assertions, so that reporting a failure can write
    // freely. The limit bites only while the new text is longer than 4096 bytes, so the fixture
    // must stay large enough.
    FileSizeLimit limit(4096);
    saved = Save(path, *state);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("failed to write githubApps.json: ", 0), 0u)
      << saved.error().message();
  EXPECT_EQ(ReadFile(path), original);
  // The -A option lists names starting with a dot too, so a hidden temporary file would also be
  // noticed.
  EXPECT_EQ(quillmere::testing::Sh("ls -A " + dir.path()),
            "githubApps.json\n");  // no temp file left

  auto missingDir = Save(dir.Sub("no/such/dir/g.json"), State{});
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().message().rfind("failed to write githubApps.json: ", 0), 0u);
}

TEST(AppState, ValidateChecksInOrder) {
  AppMetadata full{"o", "r", "t"};
  // Lacks a tag as well as an owner, yet the owner message is expected, which shows that the tag
  // is checked later.
  AppMetadata noOwner{"", "r", ""};
  AppMetadata noRepo{"o", "", "t"};
  AppMetadata noTag{"o", "r", ""};
  struct Case {
    const AppMetadata* meta;
    const char* error;  // empty: valid
  } cases[] = {
      {nullptr, "app 'x' not found in githubApps.json"},
      {&noOwner, "app 'x' is missing 'owner' or 'repo' field"},
      {&noRepo, "app 'x' is missing 'owner' or 'repo' field"},
      {&noTag, "app 'x' is missing 'tag' field"},
      {&full, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = Validate("x", c.meta);
    if (*c.error == '\0') {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(AppState, ConfigHashIsSha256OfOwnerRepoTag) {
  // sha256("koalaman:shellcheck:v0.11.0")
  AppMetadata meta{"koalaman", "shellcheck", "v0.11.0"};
  EXPECT_EQ(ComputeConfigHash(meta),
            "0e15294c6331a3ed89c9ca739d991845e7503c7dbe7b061585de99e907c8ed2a");
  EXPECT_EQ(ComputeConfigHash(AppMetadata{"koalaman", "shellcheck", "v0.11.0"}),
            ComputeConfigHash(meta));
  // Each variant differs from meta in one field, so a hash that left out a field would fail for
  // one of the three.
  for (AppMetadata changed :
       {AppMetadata{"x", "shellcheck", "v0.11.0"}, AppMetadata{"koalaman", "x", "v0.11.0"},
        AppMetadata{"koalaman", "shellcheck", "v0.11.1"}}) {
    EXPECT_NE(ComputeConfigHash(changed), ComputeConfigHash(meta));
  }
}

}  // namespace
}  // namespace quillmere::appstate

/*
 * Checks how the name of a release asset leads to the path of the program inside its archive, and
 * how a digest string splits into a hash and its algorithm. The path takes two steps:
 * DetectBinaryPath guesses it from the app, asset name, content type and OS, and ResolveBinaryPath
 * then holds that guess, passed in as derived, against the entries of the archive. The
 * extractVersion cases show which part of a name counts as the version that can appear in the
 * guess. Each test walks its own table, shares no state with the others, and uses SCOPED_TRACE to
 * name the failing case.
 */
#include "assets/binarypath.hpp"

#include <gtest/gtest.h>

#include "assets/digest.hpp"

namespace quillmere::assets {
namespace {

// The name loses its archive suffixes, is split at "-" and, if that finds nothing, at "_"; the
// first part that starts with a digit, or "v" and a digit, and has a dot is the version. The
// suffix order matters: "tool-1.0.zip.tar.gz" loses ".tar.gz" and then ".zip", giving "1.0", while
// in "tool-1.0.tar.gz.zip" the ".tar.gz" is not yet at the end when its turn comes, so
// "1.0.tar.gz" remains.
TEST(BinaryPath, ExtractVersion) {
  struct Case {
    const char* name;
    const char* version;
  } cases[] = {
      {"shellcheck-v0.11.0.linux.x86_64.tar.xz", "v0.11.0.linux.x86_64"},  // taken whole
      {"golangci-lint-2.7.2-windows-amd64.zip", "2.7.2"},
      {"dotenv-linter-linux-x86_64.tar.gz", ""},
      {"tool--linux-1.2.tar.gz", "1.2"},  // empty part skipped
      {"tool-_1.2_-linux.tgz", "1.2"},    // "_" trimmed in the first split
      {"tool_v1.2_linux.zip", "v1.2"},    // found by the second split
      {"protolint_0.56.4_linux_amd64.tar.gz", "0.56.4"},
      {"lefthook_2.0.12_Linux_x86_64.gz", "2.0.12"},
      {"unfuck-ai-comments_v0.9.3_linux_x86_64.tar.gz", "v0.9.3"},
      {"tool-1.2-rc.1-linux.txz", "1.2"},
      {"tool-v2-linux.tar.gz", ""},  // a version needs a dot
      {"tool-1-linux", ""},
      {"tool-V1.2.zip", ""},  // only a lower-case "v"
      {"tool-.5-linux", ""},
      {"typst-x86_64-unknown-linux-musl.tar.xz", ""},
      {"TOOL-1.2.TAR.GZ", "1.2.TAR.GZ"},  // suffixes are removed case-sensitively
      {"tool-1.0.zip.tar.gz", "1.0"},     // each suffix once, in order
      {"tool-1.0.tar.gz.zip", "1.0.tar.gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractVersion(c.name), c.version);
  }
  EXPECT_TRUE(isDigit('0'));
  EXPECT_TRUE(isDigit('9'));
  EXPECT_FALSE(isDigit('a'));
  // '/' and ':' are the ASCII neighbours of '0' and '9', so these two lines catch a range check
  // that is off by one at either end.
  EXPECT_FALSE(isDigit('/'));
  EXPECT_FALSE(isDigit(':'));
}

// With a version the guess is "app-version/app", without one just "app", and windows adds ".exe".
// For golangci-lint the version "2.7.2" gives "golangci-lint-2.7.2/golangci-lint.exe". The types
// "binary" and "gz" hold a single file and so have no inner path, even when the name carries a
// version, as lefthook's does.
TEST(BinaryPath, DetectBinaryPath) {
  struct Case {
    const char* app;
    const char* name;
    const char* type;
    const char* os;
    const char* path;  // null: absent
  } cases[] = {
      {"shellcheck", "shellcheck-v0.11.0.linux.x86_64.tar.xz", "tar.xz", "linux",
       "shellcheck-v0.11.0.linux.x86_64/shellcheck"},
      {"golangci-lint", "golangci-lint-2.7.2-windows-amd64.zip", "zip", "windows",
       "golangci-lint-2.7.2/golangci-lint.exe"},
      {"dotenv-linter", "dotenv-linter-linux-x86_64.tar.gz", "tar.gz", "linux", "dotenv-linter"},
      {"tflint", "tflint_windows_amd64.zip", "zip", "windows", "tflint.exe"},
      {"tool", "tool-1.2-freebsd-amd64.tar.bz2", "tar.bz2", "freebsd", "tool-1.2/tool"},
      {"hadolint", "hadolint-linux-x86_64", "binary", "linux", nullptr},
      {"hadolint", "hadolint-windows-x86_64.exe", "binary", "windows", nullptr},
      {"lefthook", "lefthook_2.0.12_Linux_x86_64.gz", "gz", "linux", nullptr},
      {"lefthook", "lefthook_2.0.12_Windows_x86_64.exe.gz", "gz", "windows", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = DetectBinaryPath(c.app, c.name, c.type, c.os);
    if (c.path) {
      EXPECT_EQ(path, c.path);
    } else {
      // The streamed *path is evaluated only when the expectation fails, which is when there is a
      // value to read.
      EXPECT_FALSE(path.has_value()) << *path;
    }
  }
}

// An absent HashType stands for sha256, so both "sha256:" and a digest without a prefix leave it
// unset. Other accepted algorithms are reported in lower case, whatever case the digest used.
TEST(BinaryPath, ExtractHashFromDigestKeepsTheAlgorithm) {
  struct Case {
    const char* digest;
    const char* hash;
    const char* hashType;  // null: absent (sha256)
  } cases[] = {
      {"", "", nullptr},
      {"sha256:9e2f1f6e", "9e2f1f6e", nullptr},
      {"SHA256:9e2f1f6e", "9e2f1f6e", nullptr},
      {"9e2f1f6e", "9e2f1f6e", nullptr},  // no algorithm named
      {"sha256:a:b", "a:b", nullptr},     // split at the first colon only
      {"sha512:abc", "abc", "sha512"},
      {"sha384:abc", "abc", "sha384"},
      {"sha1:abc", "abc", "sha1"},
      {"md5:abc", "abc", "md5"},
      {"blake2b:abc", "abc", "blake2b"},
      {"SHA512:abc", "abc", "sha512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    auto h = extractHashFromDigest(c.digest);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->Hash, c.hash);
    if (c.hashType) {
      EXPECT_EQ(h->HashType, c.hashType);
    } else {
      EXPECT_FALSE(h->HashType.has_value());
    }
  }
  // A digest the pins cannot verify yields no pin rather than a pin that never matches.
  for (const char* digest : {"sha3-256:abc", ":abc", "crc32:00ff"}) {
    SCOPED_TRACE(digest);
    auto h = extractHashFromDigest(digest);
    ASSERT_FALSE(h);
    EXPECT_NE(h.error().message().find("unsupported digest algorithm"), std::string::npos);
  }
  // Calling error() without a check is fine here, since the loop above ends the test if this same
  // digest is accepted.
  EXPECT_EQ(extractHashFromDigest("sha3-256:abc").error().message(),
            "unsupported digest algorithm 'sha3-256'");
}

}  // namespace
}  // namespace quillmere::assets

namespace quillmere::assets {
namespace {

// The archive decides where the program is: the guessed path (exact, then
// as a suffix, then by file name), else the entry named like the asset,
// else the only executable; otherwise no pin.
TEST(BinaryPath, ResolveAgainstTheArchive) {
  using archive::EntryType;
  // The default 0644 has no execute bit, so an entry counts as executable outside Windows only
  // when a case passes 0755.
  auto file = [](std::string name, unsigned perm = 0644) {
    return archive::Entry{std::move(name), EntryType::Regular, perm};
  };
  // Where two rules could both match, the decoy stands first in the listing: "a/t" precedes
  // "t-1.0/t", so taking the first entry with the right file name would fail. The Windows cases
  // keep 0644 and rely on ".exe" instead of the execute bit.
  struct Case {
    const char* what;
    std::string asset, os, derived;
    std::vector<archive::Entry> entries;
    std::string want;  // or the error
    bool ok;
  } cases[] = {
      {"exact beats a decoy with the same name",
       "t-1.0-linux-amd64.tar.gz",
       "linux",
       "t-1.0/t",
       {file("a/t", 0755), file("t-1.0/t", 0755)},
       "t-1.0/t",
       true},
      {"suffix beats file name",
       "t-1.0-linux-amd64.tar.gz",
       "linux",
       "t-1.0/t",
       {file("a/t", 0755), file("x/t-1.0/t", 0755)},
       "x/t-1.0/t",
       true},
      {"file name",
       "t-1.0-linux-amd64.tar.gz",
       "linux",
       "t-1.0/t",
       {file("README"), file("t-1.0-linux-amd64/t", 0755)},
       "t-1.0-linux-amd64/t",
       true},
      {"named like the asset",
       "ec-linux-amd64.tar.gz",
       "linux",
       "editorconfig-checker",
       {file("LICENSE"), file("bin/ec-linux-amd64", 0755), file("tools/x.sh", 0755)},
       "bin/ec-linux-amd64",
       true},
      {"named like the asset, windows",
       "ec-windows-arm64.zip",
       "windows",
       "editorconfig-checker.exe",
       {file("bin/ec-windows-arm64.exe")},
       "bin/ec-windows-arm64.exe",
       true},
      {"the only executable",
       "tool_linux_amd64.tar.gz",
       "linux",
       "tool",
       {file("README.md"), file("dist/tool-cli", 0755)},
       "dist/tool-cli",
       true},
      {"the only .exe on windows",
       "tool_windows_amd64.zip",
       "windows",
       "tool.exe",
       {file("README.md"), file("dist/tool-cli.exe")},
       "dist/tool-cli.exe",
       true},
      {"two executables and no name fits",
       "tool_linux_amd64.tar.gz",
       "linux",
       "tool",
       {file("a", 0755), file("b", 0755)},
       "cannot find the program in tool_linux_amd64.tar.gz: no entry matches 'tool', none is "
       "named like the asset, and 2 entries are executable",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ResolveBinaryPath(c.asset, c.os, c.derived, c.entries);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace quillmere::assets

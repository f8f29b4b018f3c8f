// Turning a release's assets into pins for the eight platforms of the pin file.
#include <gtest/gtest.h>

#include <vector>

#include "cli/github_binary.hpp"

namespace quillmere::cli {
namespace {

// Derives the download address from the name, so tests can work out the expected URL. An empty
// digest stands for a release that gives none.
github::Asset asset(std::string name, std::string digest = "") {
  return github::Asset{name, "https://dl.example.invalid/" + name, 10, "application/octet-stream",
                       std::move(digest)};
}

struct Captured {
  Status status;
  std::string out, err;
  std::vector<std::string> inspected;  // asset names handed to the inspector
};

// Stands in for downloading: archives hold "<derived path>", a missing
// digest becomes "computed-<name>".
Captured update(const github::Release& release, appstate::State& state,
                const std::string& hash = "h1") {
  // The fake inspector below writes to this object by reference, which is sound because it is
  // called during this function and not kept.
  Captured c;
  AssetInspector fake = [&c](const github::Asset& a, const std::string&, const std::string& h,
                             const std::optional<config::BinHashType>& type, const std::string&,
                             const std::optional<std::string>& derived) -> Result<InspectedAsset> {
    // Recorded before the failure check, so a damaged archive appears in the list as well.
    c.inspected.push_back(a.Name);
    if (a.Name.find("broken") != std::string::npos) return Fail("archive is damaged");
    return InspectedAsset{h.empty() ? "computed-" + a.Name : h, type, derived};
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The function under test gets a pointer to the current entry, or null when the tool has none
  // yet, and returns a new entry. State is written after success alone, so a failed update leaves
  // it as it was.
  auto existing = state.Binaries.find("tool");
  auto entry = updateBinariesForApp(
      "tool", release, hash, existing == state.Binaries.end() ? nullptr : &existing->second, fake);
  c.out = ::testing::internal::GetCapturedStdout();
  c.err = ::testing::internal::GetCapturedStderr();
  if (entry) {
    state.Binaries["tool"] = *entry;
    c.status = Ok();
  } else {
    c.status = Fail(entry.error());
  }
  return c;
}

TEST(UpdateBinariesForApp, PinsEveryDetectedPairAndKeepsTheDigestAlgorithm) {
  // Several assets must lose out: the signature, the checksum list, and the .deb, which competes
  // with the tar.gz for linux/amd64. The universal archive has to serve both darwin pairs.
  github::Release release{
      "v1.2.3",
      {asset("tool-1.2.3-darwin-universal.tar.gz", "sha256:aa11"),
       asset("tool-1.2.3-darwin-universal.tar.gz.asc"), asset("tool-1.2.3-linux-amd64.deb"),
       asset("tool-1.2.3-linux-amd64.tar.gz", "sha512:bb22"),
       asset("tool-1.2.3-linux-arm64.tar.gz"), asset("tool-windows-amd64.exe", "sha256:cc33"),
       asset("checksums.txt", "sha256:ff")}};
  appstate::State state;
  // An old freebsd pin stays: this release has no freebsd assets.
  config::BinaryOsArchInfo old{"https://old.invalid/f", "0ld", std::nullopt, "tar.gz", "tool"};
  state.Binaries["tool"].Binaries["freebsd"]["amd64"] = old;
  state.Binaries["tool"].ConfigHash = "stale";

  auto c = update(release, state);
  ASSERT_TRUE(c.status) << c.status.error().message();
  // The count covers pins made in this run: two darwin, two linux and one windows. With the three
  // gaps reported on stderr that makes the eight platforms, and the old freebsd pin is not
  // counted.
  EXPECT_EQ(c.out,
            "\nDetecting binaries:\n"
            "  darwin/amd64: tool-1.2.3-darwin-universal.tar.gz (contentType: tar.gz, binaryPath: "
            "tool-1.2.3/tool)\n"
            "  darwin/arm64: tool-1.2.3-darwin-universal.tar.gz (contentType: tar.gz, binaryPath: "
            "tool-1.2.3/tool)\n"
            "  linux/amd64: tool-1.2.3-linux-amd64.tar.gz (contentType: tar.gz, binaryPath: "
            "tool-1.2.3/tool)\n"
            "  linux/arm64: tool-1.2.3-linux-arm64.tar.gz (contentType: tar.gz, binaryPath: "
            "tool-1.2.3/tool)\n"
            "  windows/amd64: tool-windows-amd64.exe (contentType: binary, binaryPath: nil)\n"
            "Updated 5 binaries\n");
  // An x86-64 build is no build for arm64; the gaps are reported.
  EXPECT_EQ(c.err,
            "  windows/arm64: not pinned: no matching binary found for windows/arm64 (the "
            "windows assets are built for other architectures)\n"
            "  freebsd/amd64: not pinned: no matching binary found for freebsd/amd64\n"
            "  freebsd/arm64: not pinned: no matching binary found for freebsd/arm64\n");
  // The universal archive is opened once per OS, however many pairs it serves.
  EXPECT_EQ(c.inspected, (std::vector<std::string>{
                             "tool-1.2.3-darwin-universal.tar.gz", "tool-1.2.3-linux-amd64.tar.gz",
                             "tool-1.2.3-linux-arm64.tar.gz", "tool-windows-amd64.exe"}));

  const auto& entry = state.Binaries.at("tool");
  // The hash passed to update, here its default h1, replaces the stale one.
  EXPECT_EQ(entry.ConfigHash, "h1");
  const auto& linux64 = entry.Binaries.at("linux").at("amd64");
  EXPECT_EQ(linux64.URL, "https://dl.example.invalid/tool-1.2.3-linux-amd64.tar.gz");
  // The digest sha512:bb22 is split at the colon: the part after it is the hash, the part before
  // it the type.
  EXPECT_EQ(linux64.Hash, "bb22");
  EXPECT_EQ(linux64.HashType, "sha512");  // verified with the algorithm the digest names
  EXPECT_EQ(entry.Binaries.at("darwin").at("arm64").Hash, "aa11");
  // The digest was sha256:aa11, yet no type is stored: sha256 is what a pin without a type means.
  EXPECT_EQ(entry.Binaries.at("darwin").at("arm64").HashType, std::nullopt);
  // No digest in the release: the pin carries the one computed from the download.
  EXPECT_EQ(entry.Binaries.at("linux").at("arm64").Hash, "computed-tool-1.2.3-linux-arm64.tar.gz");
  // A bare executable has no path inside an archive, which the log shows as nil.
  EXPECT_EQ(entry.Binaries.at("windows").at("amd64").BinaryPath, std::nullopt);
  EXPECT_EQ(entry.Binaries.at("freebsd").at("amd64").URL, old.URL);
  // Carrying over the old freebsd/amd64 pin must not create an entry for its missing neighbour.
  EXPECT_EQ(entry.Binaries.at("freebsd").count("arm64"), 0u);
}

TEST(UpdateBinariesForApp, UnknownDigestAlgorithmLeavesThatPinOut) {
  // One digest names an algorithm that is not supported and the other one that is, so the test can
  // tell whether a bad asset stops the whole update or just its own platform.
  github::Release release{"v2",
                          {asset("tool-linux-amd64.tar.gz", "crc32:1234"),
                           asset("tool-linux-arm64.tar.gz", "sha1:ab")}};
  appstate::State state;
  config::BinaryOsArchInfo old{"https://old.invalid/l", "0ld", std::nullopt, "tar.gz", "tool"};
  state.Binaries["tool"].Binaries["linux"]["amd64"] = old;

  auto c = update(release, state);
  ASSERT_TRUE(c.status) << c.status.error().message();
  EXPECT_NE(c.err.find("  linux/amd64: not pinned: tool-linux-amd64.tar.gz: unsupported digest "
                       "algorithm 'crc32'\n"),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.out.find("Updated 1 binaries\n"), std::string::npos) << c.out;
  // The refused platform keeps its earlier pin instead of losing it or receiving one without a
  // usable hash.
  EXPECT_EQ(state.Binaries["tool"].Binaries["linux"]["amd64"].URL, old.URL);
  EXPECT_EQ(state.Binaries["tool"].Binaries["linux"]["arm64"].HashType, "sha1");
}

TEST(UpdateBinariesForApp, NothingDetectedFailsAndChangesNothing) {
  appstate::State state;
  state.Binaries["tool"].ConfigHash = "old";
  // Each asset drops out for its own reason: an unknown platform, a checksum list, and an archive
  // that matches linux/amd64 but makes the fake inspector fail.
  github::Release release{"v1",
                          {asset("tool-1.0-solaris-sparc.tar.gz"), asset("SHA256SUMS.txt"),
                           asset("tool-linux-amd64-broken.tar.gz", "sha256:aa")}};
  auto c = update(release, state, "h2");
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().message(), "no binaries were detected");
  // The heading is printed before detection starts, and the "Updated" line is missing because the
  // run failed.
  EXPECT_EQ(c.out, "\nDetecting binaries:\n");
  EXPECT_NE(c.err.find("  linux/amd64: not pinned: archive is damaged\n"), std::string::npos)
      << c.err;
  // The new hash h2 must not be stored, or the state would claim a configuration that was never
  // pinned.
  EXPECT_EQ(state.Binaries["tool"].ConfigHash, "old");
  EXPECT_TRUE(state.Binaries["tool"].Binaries.empty());
}

}  // namespace
}  // namespace quillmere::cli

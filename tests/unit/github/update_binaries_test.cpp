// Turning a release's assets into pins for the eight platforms of the pin file.
#include <gtest/gtest.h>

#include "cli/github_binary.hpp"

namespace quillmere::cli {
namespace {

github::Asset asset(std::string name, std::string digest = "") {
  return github::Asset{name, "https://dl.example.invalid/" + name, 10, "application/octet-stream",
                       std::move(digest)};
}

struct Captured {
  Status status;
  std::string out, err;
};

Captured update(const github::Release& release, appstate::State& state,
                const std::string& hash = "h1") {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Captured c;
  c.status = updateBinariesForApp("tool", release, hash, state);
  c.out = ::testing::internal::GetCapturedStdout();
  c.err = ::testing::internal::GetCapturedStderr();
  return c;
}

TEST(UpdateBinariesForApp, PinsEveryDetectedPairAndKeepsTheDigestAlgorithm) {
  github::Release release{
      "v1.2.3",
      {asset("tool-1.2.3-darwin-universal.tar.gz", "sha256:aa11"),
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
            "  windows/arm64: tool-windows-amd64.exe (contentType: binary, binaryPath: nil)\n"
            "Updated 6 binaries\n");
  EXPECT_EQ(c.err, "");

  const auto& entry = state.Binaries.at("tool");
  EXPECT_EQ(entry.ConfigHash, "h1");
  const auto& linux64 = entry.Binaries.at("linux").at("amd64");
  EXPECT_EQ(linux64.URL, "https://dl.example.invalid/tool-1.2.3-linux-amd64.tar.gz");
  EXPECT_EQ(linux64.Hash, "bb22");
  EXPECT_EQ(linux64.HashType, "sha512");  // verified with the algorithm the digest names
  EXPECT_EQ(entry.Binaries.at("darwin").at("arm64").Hash, "aa11");
  EXPECT_EQ(entry.Binaries.at("darwin").at("arm64").HashType, std::nullopt);
  EXPECT_EQ(entry.Binaries.at("linux").at("arm64").Hash, "");  // no digest
  EXPECT_EQ(entry.Binaries.at("windows").at("amd64").BinaryPath, std::nullopt);
  EXPECT_EQ(entry.Binaries.at("freebsd").at("amd64").URL, old.URL);
  EXPECT_EQ(entry.Binaries.at("freebsd").count("arm64"), 0u);
}

TEST(UpdateBinariesForApp, UnknownDigestAlgorithmLeavesThatPinOut) {
  github::Release release{"v2",
                          {asset("tool-linux-amd64.tar.gz", "crc32:1234"),
                           asset("tool-linux-arm64.tar.gz", "sha1:ab")}};
  appstate::State state;
  config::BinaryOsArchInfo old{"https://old.invalid/l", "0ld", std::nullopt, "tar.gz", "tool"};
  state.Binaries["tool"].Binaries["linux"]["amd64"] = old;

  auto c = update(release, state);
  ASSERT_TRUE(c.status) << c.status.error().message();
  EXPECT_EQ(
      c.err,
      "  linux/amd64: skipping tool-linux-amd64.tar.gz: unsupported digest algorithm 'crc32'\n");
  EXPECT_NE(c.out.find("Updated 1 binaries\n"), std::string::npos) << c.out;
  EXPECT_EQ(state.Binaries["tool"].Binaries["linux"]["amd64"].URL, old.URL);
  EXPECT_EQ(state.Binaries["tool"].Binaries["linux"]["arm64"].HashType, "sha1");
}

TEST(UpdateBinariesForApp, NothingDetectedFailsButRecordsTheHash) {
  appstate::State state;
  github::Release release{"v1", {asset("tool-1.0-solaris-sparc.tar.gz"), asset("SHA256SUMS.txt")}};
  auto c = update(release, state, "h2");
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().message(), "no binaries were detected");
  EXPECT_EQ(c.out, "\nDetecting binaries:\n");
  ASSERT_EQ(state.Binaries.count("tool"), 1u);
  EXPECT_EQ(state.Binaries["tool"].ConfigHash, "h2");
  EXPECT_TRUE(state.Binaries["tool"].Binaries.empty());
}

}  // namespace
}  // namespace quillmere::cli

/*
 * Checks how one asset is chosen from a release's list for a given OS and architecture.
 * DetectBinary is tested from outside with whole lists, including the exact text of its errors;
 * the second test then calls the selection helpers one by one to pin what each lets through and in
 * which order. The cases show the path of a choice: checksum files drop out, a single priority
 * match decides at once, then full matches are ranked by format, and assets that name the OS but
 * no architecture are the last resort. Both tests build their input with assetsNamed, so the
 * assets differ only in name and the URL made from it.
 */
#include "assets/detect.hpp"

#include <gtest/gtest.h>

#include "assets/patterns.hpp"

namespace quillmere::assets {
namespace {

// The URL ends in the asset's own name, which lets a test prove that name and URL of the result
// come from the same asset. The initialiser is positional, so a change to the fields of Asset has
// to be followed here.
std::vector<Asset> assetsNamed(const std::vector<std::string>& names) {
  std::vector<Asset> out;
  for (const auto& n : names) out.push_back({n, "https://downloads.test/" + n, 1, "", ""});
  return out;
}

// Reduces assets to their names in the given order, so that the comparisons below check order as
// well as content.
std::vector<std::string> namesOf(const std::vector<Asset>& assets) {
  std::vector<std::string> out;
  for (const auto& a : assets) out.push_back(a.Name);
  return out;
}

// The error text tells the causes apart: an empty list, a list of nothing but checksum files, no
// asset for the OS, assets for the OS that all name other architectures, and several that name
// none. Keep these texts in step with DetectBinary, as they are compared in full.
TEST(DetectBinary, Rules) {
  struct Case {
    const char* what;
    // Order is part of the input, since it settles ties. With two windows amd64 ".exe" files the
    // priority rule does not decide; both are bare binaries and rank above the zip, and
    // "tool-windows-amd64.exe" wins because it is listed before "tool-win64-x86_64.exe".
    std::vector<std::string> assets;
    const char* os;
    // An architecture without a pattern, such as riscv64, can still be served: the asset has the
    // word itself in its name, and that is enough to pick it even beside an amd64 build. An asset
    // that names another architecture is never a fallback, so "tool_linux_armv7.tar.gz" is refused
    // for arm64.
    const char* arch;
    // For darwin, "tool-darwin-universal.tar.gz" is chosen for amd64 and arm64 alike because it
    // names no architecture and is the only usable one. Adding "tool-macos.zip" makes two such
    // assets, and the result is an error that counts them rather than a guess. Adding
    // "tool-macos.pkg" changes nothing, as packages are not counted.
    const char* chosen;  // asset name, or the error message
    bool ok;
  } cases[] = {
      {"empty list", {}, "linux", "amd64", "no assets available", false},
      {"only checksums",
       {"tool.tar.gz.sha256", "checksums.txt"},
       "linux",
       "amd64",
       "no valid assets found (all were checksum files)",
       false},
      {"hash file never chosen",
       {"tool-linux-amd64-HASHES.tar.gz", "tool-linux-amd64.tar.gz"},
       "linux",
       "amd64",
       "tool-linux-amd64.tar.gz",
       true},
      {"single exe beats archive",
       {"tool-windows-amd64.zip", "tool-windows-amd64.exe"},
       "windows",
       "amd64",
       "tool-windows-amd64.exe",
       true},
      {"two exes do not decide; the first bare binary wins over the archive",
       {"tool-windows-amd64.zip", "tool-windows-amd64.exe", "tool-win64-x86_64.exe"},
       "windows",
       "amd64",
       "tool-windows-amd64.exe",
       true},
      {"two exes and nothing else: first",
       {"tool-windows-amd64.exe", "tool-win64-x86_64.exe"},
       "windows",
       "amd64",
       "tool-windows-amd64.exe",
       true},
      {"priority needs the architecture",
       {"tool-windows-arm64.exe", "tool-windows-amd64.zip"},
       "windows",
       "amd64",
       "tool-windows-amd64.zip",
       true},
      {"archive beats deb",
       {"tool-linux-amd64.deb", "tool-linux-amd64.tar.gz"},
       "linux",
       "amd64",
       "tool-linux-amd64.tar.gz",
       true},
      {"packages are never chosen",
       {"tool-linux-amd64.deb", "tool-linux-amd64.rpm", "tool-linux-amd64.apk"},
       "linux",
       "amd64",
       "no matching binary found for linux/amd64",
       false},
      {"formats the extractor cannot open are passed over",
       {"tool-linux-amd64.tar.bz2", "tool-linux-amd64.tar.zst", "tool-linux-amd64.tar.gz"},
       "linux",
       "amd64",
       "tool-linux-amd64.tar.gz",
       true},
      {"signatures, certificates and SBOMs are no programs",
       {"tool-linux-amd64.asc", "tool-linux-amd64.sig", "tool-linux-amd64.pem",
        "tool-linux-amd64.sbom.json", "tool-linux-amd64.tar.gz.asc", "tool-linux-amd64.zip"},
       "linux",
       "amd64",
       "tool-linux-amd64.zip",
       true},
      {"preference: bare binary, tar.gz, tar.xz, zip, gz",
       {"tool-linux-amd64.gz", "tool-linux-amd64.zip", "tool-linux-amd64.tar.xz",
        "tool-linux-amd64.tar.gz", "tool-linux-amd64"},
       "linux",
       "amd64",
       "tool-linux-amd64",
       true},
      {"preference without a bare binary",
       {"tool-linux-amd64.gz", "tool-linux-amd64.zip", "tool-linux-amd64.tar.xz"},
       "linux",
       "amd64",
       "tool-linux-amd64.tar.xz",
       true},
      {"single AppImage",
       {"tool-linux-x86_64.tar.gz", "tool-linux-x86_64.AppImage"},
       "linux",
       "amd64",
       "tool-linux-x86_64.AppImage",
       true},
      {"two AppImages do not decide; the first bare binary wins",
       {"tool-linux-x86_64.tar.gz", "tool-ubuntu-x86_64.AppImage", "tool-linux-x86_64.AppImage"},
       "linux",
       "amd64",
       "tool-ubuntu-x86_64.AppImage",
       true},
      {"ios is not darwin",
       {"tool-darwin-ios-arm64.zip"},
       "darwin",
       "arm64",
       "no matching binary found for darwin/arm64",
       false},
      {"android is not linux",
       {"tool-linux-android-arm64.tar.gz", "tool-linux-arm64.tar.gz"},
       "linux",
       "arm64",
       "tool-linux-arm64.tar.gz",
       true},
      {"universal macOS build",
       {"tool-darwin-universal.tar.gz", "tool-linux-amd64.tar.gz"},
       "darwin",
       "arm64",
       "tool-darwin-universal.tar.gz",
       true},
      {"universal macOS build, amd64",
       {"tool-darwin-universal.tar.gz", "tool-linux-amd64.tar.gz"},
       "darwin",
       "amd64",
       "tool-darwin-universal.tar.gz",
       true},
      {"a package beside a universal build does not count",
       {"tool-darwin-universal.tar.gz", "tool-macos.pkg"},
       "darwin",
       "arm64",
       "tool-darwin-universal.tar.gz",
       true},
      {"two architecture-less macOS assets",
       {"tool-darwin-universal.tar.gz", "tool-macos.zip"},
       "darwin",
       "arm64",
       "no matching binary found for darwin/arm64 (2 darwin assets name no architecture)",
       false},
      {"OS without patterns",
       {"tool-netbsd-amd64.tar.gz"},
       "netbsd",
       "amd64",
       "no matching binary found for netbsd/amd64",
       false},
      {"architecture without pattern, single OS asset",
       {"tool-linux-riscv64.tar.gz", "tool-darwin-arm64.zip"},
       "linux",
       "riscv64",
       "tool-linux-riscv64.tar.gz",
       true},
      {"architecture without pattern, named among others",
       {"tool-linux-riscv64.tar.gz", "tool-linux-amd64.tar.gz"},
       "linux",
       "riscv64",
       "tool-linux-riscv64.tar.gz",
       true},
      {"an x86-64 exe is no arm64 build",
       {"tool-windows-x86_64.exe", "tool-linux-amd64"},
       "windows",
       "arm64",
       "no matching binary found for windows/arm64 (the windows assets are built for other "
       "architectures)",
       false},
      {"an amd64 archive is no arm64 build",
       {"tool-linux-amd64.tar.gz", "tool-darwin-arm64.tar.gz"},
       "linux",
       "arm64",
       "no matching binary found for linux/arm64 (the linux assets are built for other "
       "architectures)",
       false},
      {"32-bit ARM is no arm64 build",
       {"tool_linux_armv7.tar.gz"},
       "linux",
       "arm64",
       "no matching binary found for linux/arm64 (the linux assets are built for other "
       "architectures)",
       false},
      {"two OS-only candidates",
       {"tool_windows_386.exe", "tool_windows_amd64.exe"},
       "windows",
       "arm64",
       "no matching binary found for windows/arm64 (the windows assets are built for other "
       "architectures)",
       false},
      {"checksum of the only match ignored",
       {"tool-linux-amd64.tar.gz.sha256", "tool-linux-amd64.tar.gz"},
       "linux",
       "amd64",
       "tool-linux-amd64.tar.gz",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = DetectBinary(assetsNamed(c.assets), c.os, c.arch);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Name, c.chosen);
      // Guards against a result that pairs the chosen name with the download address of another
      // asset.
      EXPECT_EQ(got->BrowserDownloadURL, std::string("https://downloads.test/") + c.chosen);
    } else {
      // The name is streamed only on failure, when got does hold an asset.
      ASSERT_FALSE(got) << got->Name;
      EXPECT_EQ(got.error().message(), c.chosen);
    }
  }
}

// Release order holds within one format; between formats the rank comes first.
TEST(DetectBinary, SelectionHelpersKeepReleaseOrder) {
  // The list is out of format order on purpose, with the zip before the ".exe" and the tar.gz, so
  // that ranking can be told from plain filtering.
  auto assets =
      assetsNamed({"t-linux-amd64", "t-linux-amd64.zip", "checksums.txt", "t-linux-amd64.exe",
                   "t-linux-amd64.tar.gz", "t-linux-arm64.tar.gz", "t-darwin-amd64"});
  // Filtering removes checksums.txt and nothing else, and does not reorder: the zip stays second.
  EXPECT_EQ(
      namesOf(filterValidAssets(assets)),
      (std::vector<std::string>{"t-linux-amd64", "t-linux-amd64.zip", "t-linux-amd64.exe",
                                "t-linux-amd64.tar.gz", "t-linux-arm64.tar.gz", "t-darwin-amd64"}));
  // The zip moves from second place to last, behind the tar.gz. The plain file and the ".exe" both
  // count as bare binaries and keep their order, even though the OS asked for is linux.
  EXPECT_EQ(namesOf(findFullMatches(assets, "linux", "amd64")),
            (std::vector<std::string>{"t-linux-amd64", "t-linux-amd64.exe", "t-linux-amd64.tar.gz",
                                      "t-linux-amd64.zip"}));
  EXPECT_TRUE(findOSOnlyMatches(assets, "darwin").empty());  // names amd64
  // "arm" has no pattern of its own among the supported architectures, yet it still marks
  // "t-darwin-arm" as built for one, so only the name without any architecture is left.
  EXPECT_EQ(namesOf(findOSOnlyMatches(assetsNamed({"t-darwin", "t-darwin-arm"}), "darwin")),
            (std::vector<std::string>{"t-darwin"}));
  EXPECT_TRUE(
      findPriorityMatches(assets, "linux", "amd64").empty());  // .exe is no priority on linux
  // "c" and "f" tie as bare binaries and stay in input order, so the sort must be stable. "e.tgz"
  // ranks as tar.gz, ahead of the tar.xz.
  EXPECT_EQ(namesOf(rankByFormat(assetsNamed({"a.gz", "b.zip", "c", "d.tar.xz", "e.tgz", "f"}))),
            (std::vector<std::string>{"c", "f", "e.tgz", "d.tar.xz", "b.zip", "a.gz"}));
  // A single full match is returned as it is, binary or not.
  EXPECT_EQ(namesOf(findFullMatches(assetsNamed({"t-linux-amd64", "t-darwin-amd64.zip"}), "linux",
                                    "amd64")),
            (std::vector<std::string>{"t-linux-amd64"}));
}

}  // namespace
}  // namespace quillmere::assets

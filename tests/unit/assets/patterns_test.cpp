/*
 * Pins the rules that read an asset's file name: which OS and architecture it names, whether it is
 * a priority format for an OS, whether it is a checksum file, and which content type it has. Each
 * function is a pure question about a name, so the tests are independent tables without set-up.
 * Names that should not match matter as much as those that should, because a match that is too
 * wide would let a wrong build be picked for a platform.
 */
#include "assets/patterns.hpp"

#include <gtest/gtest.h>

#include "assets/detect.hpp"

namespace quillmere::assets {
namespace {

// Matching ignores case and looks for the word anywhere in the name, but a mention of ios rules
// out darwin and a mention of android rules out linux, wherever it stands. "win" alone does not
// name windows, whereas "win64" and "win32" do; note that "darwin" contains "win" as well. An
// unknown or empty OS matches nothing.
TEST(Patterns, MatchOS) {
  struct Case {
    const char* name;
    const char* os;
    bool match;
  } cases[] = {
      {"tool-darwin-arm64.tar.gz", "darwin", true},
      {"tool_macOS_x86_64.zip", "darwin", true},
      {"tool-OSX.zip", "darwin", true},
      {"tool-mac-os.zip", "darwin", true},
      {"tool_mac_os.zip", "darwin", true},
      {"tool mac os.zip", "darwin", true},
      {"tool-macintosh.zip", "darwin", false},
      {"tool-darwin-ios-arm64.zip", "darwin", false},  // the anti-pattern wins
      {"tool-MacOS-IOS.zip", "darwin", false},
      {"tool-linux-amd64", "linux", true},
      {"tool-Ubuntu-22.04.deb", "linux", true},
      {"tool-linux-android-arm64.tar.gz", "linux", false},
      {"tool-ANDROID-Linux", "linux", false},
      {"tool-linux-android-arm64.tar.gz", "darwin", false},
      {"tool-windows-amd64.exe", "windows", true},
      {"tool-win64.zip", "windows", true},
      {"tool-WIN32.zip", "windows", true},
      {"typst-x86_64-pc-windows-msvc.zip", "windows", true},
      {"tool-x86_64-w64-mingw32.zip", "windows", true},
      {"tool-win-x64.zip", "windows", false},
      {"tool_freebsd_amd64", "freebsd", true},
      {"tool_openbsd_amd64", "freebsd", false},
      {"tool_OpenBSD_arm64", "openbsd", true},
      {"tool-netbsd-amd64", "netbsd", false},  // no pattern for the OS
      {"tool-linux-amd64", "", false},
  };
  for (const auto& c : cases) {
    // The OS belongs in the trace because a name can occur twice: the linux-android archive is
    // tried for both linux and darwin.
    SCOPED_TRACE(std::string(c.name) + " " + c.os);
    EXPECT_EQ(MatchOS(c.name, c.os), c.match);
  }
}

// The separator in "x86_64" may be "_", "-", a space or nothing, but the digits after it decide:
// "x86_32" is not amd64, and "x86-32" is 386. Neither "armv7" nor a bare "arm" counts as arm64. An
// architecture without a pattern gives false even if the name contains it, so callers need another
// way to find a riscv64 build.
TEST(Patterns, MatchArch) {
  struct Case {
    const char* name;
    const char* arch;
    bool match;
  } cases[] = {
      {"tool-linux-amd64", "amd64", true},      {"tool-linux-AMD64", "amd64", true},
      {"tool-win-x64.zip", "amd64", true},      {"tool-linux-x86_64", "amd64", true},
      {"tool-linux-x86-64", "amd64", true},     {"tool-linux-x86 64", "amd64", true},
      {"tool-linux-x8664", "amd64", true},      {"tool-linux-x86_32", "amd64", false},
      {"tool-linux-arm64", "arm64", true},      {"tool-linux-ARMv8", "arm64", true},
      {"tool-linux-aarch64", "arm64", true},    {"tool-linux-armv7", "arm64", false},
      {"tool_linux_arm", "arm64", false},       {"tool-linux-386", "386", true},
      {"tool-linux-i386", "386", true},         {"tool-linux-x32", "386", true},
      {"tool-linux-x86-32", "386", true},       {"tool-linux-amd64", "386", false},
      {"tool-linux-riscv64", "riscv64", false},  // no pattern for the architecture
      {"tool-linux-amd64", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arch);
    EXPECT_EQ(MatchArch(c.name, c.arch), c.match);
  }
}

// Only the ending counts, in any case: ".AppImage" for linux and ".exe" for windows. A compressed
// "tool.exe.gz" is therefore no priority match.
TEST(Patterns, HasPriorityPattern) {
  struct Case {
    const char* name;
    const char* os;
    bool match;
  } cases[] = {
      {"tool-x86_64.AppImage", "linux", true},
      {"tool-x86_64.appimage", "linux", true},
      {"tool-x86_64.AppImage.zsync", "linux", false},  // anchored at the end
      {"tool-x86_64.AppImage", "windows", false},
      {"tool.exe", "windows", true},
      {"tool.EXE", "windows", true},
      {"tool.exe.gz", "windows", false},
      {"tool.exe", "linux", false},
      {"tool.exe", "darwin", false},  // darwin has no priority pattern
      {"tool.exe", "netbsd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.os);
    EXPECT_EQ(HasPriorityPattern(c.name, c.os), c.match);
  }
}

// A known ending such as ".sha256" or ".txt" is enough, and so is "checksum" or "hash" anywhere in
// the name. "SHA256SUMS" has neither an ending nor one of those words and is not recognised.
TEST(Patterns, IsChecksumFile) {
  struct Case {
    const char* name;
    bool checksum;
  } cases[] = {
      {"tool.tar.gz.sha256", true},
      {"tool.tar.gz.SHA256SUM", true},
      {"tool.sha512", true},
      {"tool.sha512sum", true},
      {"tool.md5", true},
      {"tool.md5sum", true},
      {"tool.checksum", true},
      {"tool.checksums", true},
      {"sha256sums.txt", true},
      {"README.TXT", true},
      {"checksums.txt.pem", true},  // "checksum" anywhere
      {"tool_CHECKSUMS", true},
      {"tool-Hash-linux-amd64.tar.gz", true},  // "hash" anywhere, any case
      {"hashicorp-tool_linux_amd64.zip", true},
      {"tool-linux-amd64.tar.gz", false},
      {"tool.sig", false},
      {"tool.sha1", false},
      {"SHA256SUMS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsChecksumFile(c.name), c.checksum);
  }
}

// "binary" is the answer for whatever is not a known archive or compressed form, so ".deb" and
// ".msi" get it too; it does not prove that the file is a runnable program. Combined endings take
// precedence: "tool.tar.gz" is "tar.gz" and not "gz".
TEST(Patterns, DetectContentType) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"tool.tar.gz", "tar.gz"},
      {"TOOL.TGZ", "tar.gz"},
      {"tool.tar.bz2", "tar.bz2"},
      {"tool.tbz", "tar.bz2"},
      {"tool.tar.xz", "tar.xz"},
      {"tool.txz", "tar.xz"},
      {"tool.tar.zst", "tar.zst"},
      {"tool.tar", "tar"},
      {"tool.Zip", "zip"},
      {"tool.gz", "gz"},
      {"tool.exe.gz", "gz"},
      {"tool.bz2", "bz2"},
      {"tool.xz", "xz"},
      {"tool.zst", "zst"},
      {"tool.exe", "binary"},
      {"tool.AppImage", "binary"},
      {"tool.deb", "binary"},
      {"tool.msi", "binary"},
      {"tool", "binary"},
      {"tool-v1.2.3", "binary"},
      {"tool.tbz2", "binary"},
      // A ".tar" anywhere rules out the single-file compressors.
      {"tool.tar.gz.gz", "binary"},
      {"tool.tarball.gz", "binary"},
      {"tool.tar.bz2.xz", "binary"},
      {"tool.tar.zst.zst", "binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectContentType(c.name), c.type);
  }
}

}  // namespace
}  // namespace quillmere::assets

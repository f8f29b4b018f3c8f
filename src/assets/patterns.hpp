#pragma once
// Name patterns that tell which OS and architecture a release asset is built
// for, and which assets are checksum lists rather than downloads. The tables
// are built on first use and only read afterwards.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quillmere::assets {

// Patterns are RE2 expressions searched anywhere in the asset name.
struct OSPattern {
  std::string Name;
  std::shared_ptr<const re2::RE2> Pattern;
  std::shared_ptr<const re2::RE2> AntiPattern;      // null when the OS has none
  std::shared_ptr<const re2::RE2> PriorityPattern;  // null when the OS has none
};

struct ArchPattern {
  std::string Name;
  std::shared_ptr<const re2::RE2> Pattern;
};

// OS name -> patterns (darwin, linux, windows, freebsd, openbsd).
const std::map<std::string, OSPattern>& OSPatterns();
// Architecture name -> pattern (amd64, arm64, 386).
const std::map<std::string, ArchPattern>& ArchPatterns();

inline constexpr std::array<std::string_view, 9> ChecksumExtensions = {
    ".sha256", ".sha256sum", ".sha512",    ".sha512sum", ".md5",
    ".md5sum", ".checksum",  ".checksums", ".txt",
};

// True when the OS is known, its anti-pattern (if any) does not match and its
// pattern does. Unknown OS names never match.
bool MatchOS(std::string_view filename, std::string_view osType);
// True when the architecture is known and its pattern matches.
bool MatchArch(std::string_view filename, std::string_view archType);
// True when the OS has a priority pattern (an AppImage, a Windows .exe) and it matches.
bool HasPriorityPattern(std::string_view filename, std::string_view osType);
// True for checksum lists and signatures of them: a checksum extension, or
// "checksum" or "hash" anywhere in the lower-cased name.
bool IsChecksumFile(std::string_view filename);

}  // namespace quillmere::assets

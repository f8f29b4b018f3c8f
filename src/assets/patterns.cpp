#include "assets/patterns.hpp"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

#include "base/strings.hpp"

namespace quillmere::assets {

namespace {

// The patterns are fixed text; one that does not compile is a programming error.
std::shared_ptr<const re2::RE2> compile(const char* pattern) {
  auto re = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!re->ok()) {
    std::fprintf(stderr, "assets: invalid pattern %s: %s\n", pattern, re->error().c_str());
    std::abort();
  }
  return re;
}

bool search(const std::shared_ptr<const re2::RE2>& re, std::string_view text) {
  return re && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

}  // namespace

const std::map<std::string, OSPattern>& OSPatterns() {
  static const std::map<std::string, OSPattern> patterns = [] {
    std::map<std::string, OSPattern> m;
    m["darwin"] = {"darwin", compile(R"((?i)(darwin|macos|osx|mac[\s_-]?os))"),
                   compile("(?i)(ios)"), nullptr};
    m["linux"] = {"linux", compile("(?i)(linux|ubuntu)"), compile("(?i)(android)"),
                  compile(R"((?i)\.appimage$)")};
    m["windows"] = {"windows", compile("(?i)(windows|win64|win32|msvc|mingw)"), nullptr,
                    compile(R"((?i)\.exe$)")};
    m["freebsd"] = {"freebsd", compile("(?i)(freebsd)"), nullptr, nullptr};
    m["openbsd"] = {"openbsd", compile("(?i)(openbsd)"), nullptr, nullptr};
    return m;
  }();
  return patterns;
}

const std::map<std::string, ArchPattern>& ArchPatterns() {
  static const std::map<std::string, ArchPattern> patterns = [] {
    std::map<std::string, ArchPattern> m;
    m["amd64"] = {"amd64", compile(R"((?i)(x64|amd64|x86[\s_-]?64))")};
    m["arm64"] = {"arm64", compile("(?i)(arm64|armv8|aarch64)")};
    m["386"] = {"386", compile(R"((?i)(x32|i?386|x86[\s_-]?32))")};
    return m;
  }();
  return patterns;
}

bool MatchOS(std::string_view filename, std::string_view osType) {
  const auto& table = OSPatterns();
  auto it = table.find(std::string(osType));
  if (it == table.end()) return false;
  if (search(it->second.AntiPattern, filename)) return false;
  return search(it->second.Pattern, filename);
}

bool MatchArch(std::string_view filename, std::string_view archType) {
  const auto& table = ArchPatterns();
  auto it = table.find(std::string(archType));
  return it != table.end() && search(it->second.Pattern, filename);
}

bool HasPriorityPattern(std::string_view filename, std::string_view osType) {
  const auto& table = OSPatterns();
  auto it = table.find(std::string(osType));
  return it != table.end() && search(it->second.PriorityPattern, filename);
}

bool IsChecksumFile(std::string_view filename) {
  std::string lower = strings::ToLower(filename);
  for (std::string_view ext : ChecksumExtensions) {
    if (strings::EndsWith(lower, ext)) return true;
  }
  return strings::Contains(lower, "checksum") || strings::Contains(lower, "hash");
}

}  // namespace quillmere::assets

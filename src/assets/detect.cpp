#include "assets/detect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "assets/patterns.hpp"
#include "base/strings.hpp"

namespace quillmere::assets {

namespace {

template <typename Pred>
std::vector<Asset> select(const std::vector<Asset>& assets, Pred pred) {
  std::vector<Asset> out;
  for (const auto& a : assets) {
    if (pred(a)) out.push_back(a);
  }
  return out;
}

// Suffixes of files that are published next to the programs but are none.
constexpr std::string_view kNotPrograms[] = {
    ".asc", ".sig", ".pem", ".crt", ".cert", ".sbom", ".spdx", ".json",    ".jsonl", ".bundle",
    ".deb", ".rpm", ".apk", ".msi", ".pkg",  ".dmg",  ".snap", ".flatpak", ".debug", ".dwarf",
    ".pdb", ".sym", ".md",  ".sh",  ".ps1",  ".7z",   ".rar",  ".yaml",
};

// Position in the order of preference; -1 for formats the extractor cannot open.
int formatRank(std::string_view name) {
  std::string type = DetectContentType(name);
  if (type == "binary") return 0;
  if (type == "tar.gz") return 1;
  if (type == "tar.xz") return 2;
  if (type == "zip") return 3;
  if (type == "gz") return 4;
  return -1;
}

// Architecture words the patterns do not cover, as whole name parts.
const std::set<std::string>& otherArchWords() {
  static const std::set<std::string> words = {
      "arm",     "armhf",     "armel",   "armv5",    "armv6",   "armv6l",
      "armv6hf", "armv7",     "armv7l",  "armv7hf",  "armv7a",  "i486",
      "i586",    "i686",      "x86",     "ppc",      "ppc64",   "ppc64le",
      "powerpc", "powerpc64", "s390x",   "riscv",    "riscv64", "riscv64gc",
      "mips",    "mipsle",    "mips64",  "mips64le", "loong64", "loongarch64",
      "wasm",    "wasm32",    "sparc64", "32bit",    "64bit",   "ia32"};
  return words;
}

// Whether the extractor can produce an executable from the asset: a bare
// binary, gz, tar.gz, tar.xz or zip, and none of the files that ride along
// with releases (signatures, certificates, SBOMs, OS packages, debug symbols).
bool IsUsableAsset(std::string_view filename) {
  if (IsChecksumFile(filename)) return false;
  if (formatRank(filename) < 0) return false;
  std::string lower = strings::ToLower(filename);
  // A compressed signature or package is no program either.
  if (strings::EndsWith(lower, ".gz")) lower.resize(lower.size() - 3);
  for (std::string_view suffix : kNotPrograms) {
    if (strings::EndsWith(lower, suffix)) return false;
  }
  return !strings::Contains(lower, "sbom") && !strings::Contains(lower, ".intoto");
}

// Whether the name names any CPU architecture, known to the patterns or not
// (arm, armv7, riscv64, ppc64le, ...), other than the word `except`.
bool NamesAnyArch(std::string_view filename, std::string_view except) {
  for (const auto& [name, pattern] : ArchPatterns()) {
    if (MatchArch(filename, name)) return true;
  }
  std::string lower = strings::ToLower(filename);
  const auto& words = otherArchWords();
  size_t start = 0;
  for (size_t i = 0; i <= lower.size(); ++i) {
    bool sep = i == lower.size() || lower[i] == '-' || lower[i] == '_' || lower[i] == '.' ||
               lower[i] == ' ';
    if (!sep) continue;
    std::string word = lower.substr(start, i - start);
    if (i > start && word != except && words.count(word)) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

std::vector<Asset> filterValidAssets(const std::vector<Asset>& assets) {
  return select(assets, [](const Asset& a) { return !IsChecksumFile(a.Name); });
}

std::vector<Asset> findPriorityMatches(const std::vector<Asset>& assets, std::string_view osType,
                                       std::string_view archType) {
  return select(assets, [&](const Asset& a) {
    return HasPriorityPattern(a.Name, osType) && MatchOS(a.Name, osType) &&
           MatchArch(a.Name, archType);
  });
}

std::vector<Asset> findFullMatches(const std::vector<Asset>& assets, std::string_view osType,
                                   std::string_view archType) {
  return rankByFormat(select(assets, [&](const Asset& a) {
    return MatchOS(a.Name, osType) && MatchArch(a.Name, archType);
  }));
}

std::vector<Asset> findOSOnlyMatches(const std::vector<Asset>& assets, std::string_view osType,
                                     std::string_view archType) {
  // A word of the wanted architecture only counts when no pattern covers it.
  std::string_view except = ArchPatterns().count(std::string(archType)) ? "" : archType;
  return select(assets, [&](const Asset& a) {
    return MatchOS(a.Name, osType) && !NamesAnyArch(a.Name, except);
  });
}

std::vector<Asset> rankByFormat(const std::vector<Asset>& assets) {
  std::vector<Asset> out = assets;
  std::stable_sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) {
    return formatRank(a.Name) < formatRank(b.Name);
  });
  return out;
}

Result<Asset> DetectBinary(const std::vector<Asset>& assets, std::string_view osType,
                           std::string_view archType) {
  if (assets.empty()) return Fail("no assets available");
  auto valid = filterValidAssets(assets);
  if (valid.empty()) return Fail("no valid assets found (all were checksum files)");
  valid = select(valid, [](const Asset& a) { return IsUsableAsset(a.Name); });

  // Several priority matches do not decide; they compete as full matches below.
  auto priority = findPriorityMatches(valid, osType, archType);
  if (priority.size() == 1) return priority.front();

  auto full = findFullMatches(valid, osType, archType);
  if (!full.empty()) return full.front();

  // A single asset for the OS that names no CPU serves every architecture
  // (a universal build).
  auto osOnly = findOSOnlyMatches(valid, osType, archType);
  if (osOnly.size() == 1) return osOnly.front();

  std::string why;
  if (osOnly.empty() &&
      !select(valid, [&](const Asset& a) { return MatchOS(a.Name, osType); }).empty()) {
    why = fmt::format(" (the {} assets are built for other architectures)", osType);
  } else if (osOnly.size() > 1) {
    why = fmt::format(" ({} {} assets name no architecture)", osOnly.size(), osType);
  }
  return Fail(fmt::format("no matching binary found for {}/{}{}", osType, archType, why),
              ErrorKind::NotFound);
}

std::string DetectContentType(std::string_view filename) {
  std::string n = strings::ToLower(filename);
  auto ends = [&](std::string_view suffix) { return strings::EndsWith(n, suffix); };
  bool hasTar = strings::Contains(n, ".tar");
  if (ends(".tar.gz") || ends(".tgz")) return "tar.gz";
  if (ends(".tar.bz2") || ends(".tbz")) return "tar.bz2";
  if (ends(".tar.xz") || ends(".txz")) return "tar.xz";
  if (ends(".tar.zst")) return "tar.zst";
  if (ends(".tar")) return "tar";
  if (ends(".zip")) return "zip";
  if (ends(".gz") && !hasTar) return "gz";
  if (ends(".bz2") && !hasTar) return "bz2";
  if (ends(".xz") && !hasTar) return "xz";
  if (ends(".zst") && !hasTar) return "zst";
  return "binary";
}

}  // namespace quillmere::assets

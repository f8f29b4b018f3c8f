#include "detector/detect.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "detector/patterns.hpp"

namespace quillmere::detector {

namespace {

template <typename Pred>
std::vector<Asset> select(const std::vector<Asset>& assets, Pred pred) {
  std::vector<Asset> out;
  for (const auto& a : assets) {
    if (pred(a)) out.push_back(a);
  }
  return out;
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
  auto matches = select(assets, [&](const Asset& a) {
    return MatchOS(a.Name, osType) && MatchArch(a.Name, archType);
  });
  if (matches.size() >= 2) return prioritizeArchives(matches);
  return matches;
}

std::vector<Asset> findOSOnlyMatches(const std::vector<Asset>& assets, std::string_view osType) {
  return select(assets, [&](const Asset& a) { return MatchOS(a.Name, osType); });
}

std::vector<Asset> prioritizeArchives(const std::vector<Asset>& assets) {
  auto archives =
      select(assets, [](const Asset& a) { return DetectContentType(a.Name) != "binary"; });
  if (!archives.empty()) return archives;
  return select(assets, [](const Asset& a) { return DetectContentType(a.Name) == "binary"; });
}

Result<Asset> DetectBinary(const std::vector<Asset>& assets, std::string_view osType,
                           std::string_view archType) {
  if (assets.empty()) return Fail("no assets available");
  auto valid = filterValidAssets(assets);
  if (valid.empty()) return Fail("no valid assets found (all were checksum files)");

  // Several priority matches do not decide; they compete as full matches below.
  auto priority = findPriorityMatches(valid, osType, archType);
  if (priority.size() == 1) return priority.front();

  auto full = findFullMatches(valid, osType, archType);
  if (!full.empty()) return full.front();

  // A single asset for the OS serves every architecture (a universal build).
  auto osOnly = findOSOnlyMatches(valid, osType);
  if (osOnly.size() == 1) return osOnly.front();

  return Fail(fmt::format("no matching binary found for {}/{}", osType, archType),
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

}  // namespace quillmere::detector

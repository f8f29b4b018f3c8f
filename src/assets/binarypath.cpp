#include "assets/binarypath.hpp"

#include <array>
#include <vector>

#include "base/strings.hpp"
#include "binmanager/extract.hpp"

namespace quillmere::assets {

namespace {

std::string_view trim(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool looksLikeVersion(std::string_view part) {
  return !part.empty() && (part.front() == 'v' || isDigit(part.front())) &&
         part.find('.') != std::string_view::npos;
}

// First part of name split at sep (trimmed of `trimChar`) that looks like a version.
std::string findVersion(std::string_view name, char sep, char trimChar) {
  for (const auto& raw : strings::Split(name, sep)) {
    std::string_view part = trim(raw, trimChar);
    if (part.empty()) continue;
    if (looksLikeVersion(part)) return std::string(part);
  }
  return "";
}

}  // namespace

Result<std::string> ResolveBinaryPath(std::string_view assetName, std::string_view osType,
                                      const std::string& derived,
                                      const std::vector<archive::Entry>& entries) {
  int bestRank = -1;
  const archive::Entry* best = nullptr;
  for (const auto& e : entries) {
    int rank = binmanager::matchRank(e.name, derived);
    if (rank >= 0 && (bestRank < 0 || rank < bestRank)) {
      bestRank = rank;
      best = &e;
    }
  }
  if (best) return best->name;

  auto fileName = [](std::string_view p) {
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  std::string_view base = assetName;
  for (std::string_view suffix : {".tar.gz", ".tgz", ".tar.xz", ".txz", ".zip"}) {
    if (strings::EndsWith(strings::ToLower(base), suffix)) {
      base.remove_suffix(suffix.size());
      break;
    }
  }
  bool windows = osType == "windows";
  std::vector<const archive::Entry*> named, executable;
  for (const auto& e : entries) {
    std::string_view name = fileName(e.name);
    bool exe = strings::EndsWith(strings::ToLower(name), ".exe");
    if (exe) name.remove_suffix(4);
    if (name == base) named.push_back(&e);
    if (windows ? exe : (e.perm & 0111) != 0) executable.push_back(&e);
  }
  if (named.size() == 1) return named.front()->name;
  if (executable.size() == 1) return executable.front()->name;
  return Fail("cannot find the program in " + std::string(assetName) + ": no entry matches '" +
              derived + "', none is named like the asset, and " +
              std::to_string(executable.size()) + " entries are executable");
}

bool isDigit(char b) { return b >= '0' && b <= '9'; }

std::string extractVersion(std::string_view filename) {
  // Each suffix is removed at most once, in this order, case-sensitively.
  static constexpr std::array<std::string_view, 5> kSuffixes = {".tar.gz", ".tar.xz", ".zip",
                                                                ".tgz", ".txz"};
  std::string_view name = filename;
  for (std::string_view suffix : kSuffixes) {
    if (strings::EndsWith(name, suffix)) name.remove_suffix(suffix.size());
  }
  std::string v = findVersion(name, '-', '_');
  if (v.empty()) v = findVersion(name, '_', '-');
  return v;
}

std::optional<std::string> DetectBinaryPath(std::string_view appName, std::string_view filename,
                                            std::string_view contentType, std::string_view osType) {
  if (contentType == "binary" || contentType == "gz") return std::nullopt;
  std::string path(appName);
  std::string version = extractVersion(filename);
  if (!version.empty()) path = std::string(appName) + "-" + version + "/" + std::string(appName);
  if (osType == "windows") path += ".exe";
  return path;
}

}  // namespace quillmere::assets

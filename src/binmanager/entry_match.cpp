// Matching archive entry names against a pin's binaryPath. Kept apart from
// extraction, which needs libarchive: release-asset detection uses it too.
#include <string_view>

#include "binmanager/extract.hpp"

namespace quillmere::binmanager {

namespace {

std::string_view lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

int matchRank(const std::string& archivePath, const std::string& targetPath) {
  if (archivePath == targetPath) return 0;
  if (archivePath.size() > targetPath.size() &&
      archivePath.compare(archivePath.size() - targetPath.size(), targetPath.size(), targetPath) ==
          0 &&
      archivePath[archivePath.size() - targetPath.size() - 1] == '/') {
    return 1;
  }
  return lastElement(archivePath) == lastElement(targetPath) ? 2 : -1;
}

bool matchPath(const std::string& archivePath, const std::string& targetPath) {
  return matchRank(archivePath, targetPath) >= 0;
}

}  // namespace quillmere::binmanager

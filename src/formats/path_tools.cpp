/*
 * Builds joined, absolute and relative paths with the helpers in base/fs; the working directory is
 * read only when PathAbs gets a relative path.
 */
#include "formats/path_tools.hpp"

#include <unistd.h>
#include <cerrno>
#include <climits>

#include "base/fs.hpp"

namespace quillmere::formats::tools {

std::string PathJoin(const std::vector<std::string>& segments) {
  std::string joined;
  bool any = false;
  for (const auto& s : segments) {
    // Skipped before the separator is considered, so "a", "", "b" joins to a/b with one slash.
    if (s.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(s);
    any = true;
  }
  if (!any) return "";
  return fs::Clean(joined);
}

Result<std::string> PathAbs(std::string_view path) {
  if (fs::IsAbs(path)) return fs::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail("getwd: " + fs::ErrnoText(errno));
  return fs::Join(buf, path);
}

Result<std::string> PathRel(std::string_view basePath, std::string_view targetPath) {
  return fs::Rel(basePath, targetPath);
}

}  // namespace quillmere::formats::tools

#include "engine/path_tools.hpp"

#include <unistd.h>
#include <cerrno>
#include <climits>

#include "base/fs.hpp"

namespace quillmere::engine::tools {

std::string PathJoin(const std::vector<std::string>& segments) {
  std::string joined;
  bool any = false;
  for (const auto& s : segments) {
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
  auto cannot = [&] {
    return Fail("Rel: can't make " + std::string(targetPath) + " relative to " +
                std::string(basePath));
  };
  std::string base = fs::Clean(basePath);
  std::string targ = fs::Clean(targetPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();
  // Walk both to their first differing elements.
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Elements of base are left: climb out of them before going down.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out.append("/..");
    }
    if (t0 != tl) out.append("/").append(targ, t0, std::string::npos);
    return out;
  }
  return targ.substr(t0);
}

}  // namespace quillmere::engine::tools

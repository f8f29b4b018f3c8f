#include "traverser/paths.hpp"

#include "base/fs.hpp"

namespace quillmere::traverser {

std::optional<std::string> Rel(std::string_view baseIn, std::string_view targetIn) {
  std::string base = fs::Clean(baseIn), target = fs::Clean(targetIn);
  if (base == target) return std::string(".");
  if (base == ".") base.clear();
  if (fs::IsAbs(base) != fs::IsAbs(target)) return std::nullopt;
  // Skip the leading segments both paths share.
  const size_t bl = base.size(), tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    std::string out = "..";
    for (size_t k = b0; k < bl; ++k) {
      if (base[k] == '/') out += "/..";
    }
    if (t0 != tl) out.append("/").append(target, t0, std::string::npos);
    return out;
  }
  return target.substr(t0);
}

std::vector<std::string_view> SplitRel(std::string_view rel) {
  std::vector<std::string_view> out;
  if (rel == "." || rel.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(rel.substr(start));
      return out;
    }
    out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace quillmere::traverser

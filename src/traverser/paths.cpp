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

namespace {

// True when a relative path has no empty, "." or ".." segment, so that
// cleaning would leave it as it is. One pass, looking only after slashes.
bool isCleanTail(std::string_view p) {
  auto badSegment = [&](size_t i) {  // the segment starting at p[i]
    if (i >= p.size() || p[i] == '/') return true;
    if (p[i] != '.') return false;
    size_t j = i + 1;
    if (j < p.size() && p[j] == '.') ++j;
    return j >= p.size() || p[j] == '/';
  };
  if (badSegment(0)) return false;
  for (size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1))
    if (badSegment(i + 1)) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> RelFast(const std::string& root, const std::string& rootSlash,
                                        std::string_view target, std::string& buf) {
  if (target.size() > rootSlash.size() && target.substr(0, rootSlash.size()) == rootSlash &&
      isCleanTail(target.substr(rootSlash.size())))
    return target.substr(rootSlash.size());
  auto r = Rel(root, target);
  if (!r) return std::nullopt;
  buf = std::move(*r);
  return std::string_view(buf);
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

/*
 * Turns the base library's relative-path result into an optional, dropping its error, and cuts
 * relative paths into views that stay valid only as long as the caller's text.
 */
#include "traverser/paths.hpp"

#include "base/fs.hpp"

namespace quillmere::traverser {

std::optional<std::string> Rel(std::string_view base, std::string_view target) {
  auto r = fs::Rel(base, target);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::vector<std::string_view> SplitRel(std::string_view rel) {
  std::vector<std::string_view> out;
  if (rel == "." || rel.empty()) return out;
  size_t start = 0;
  // Empty segments are kept: "a//b" gives "a", "" and "b".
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

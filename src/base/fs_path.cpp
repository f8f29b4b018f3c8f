// Lexical path handling: nothing here touches the file system except Abs,
// which reads the working directory.
#include <optional>
#include <utility>
#include <vector>

#include "base/fs.hpp"

namespace quillmere::fs {

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return Clean(s);
}

std::string Dir(std::string_view path) {
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return Clean(path.substr(0, pos + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  if (pos != std::string_view::npos && path.size() > 1) path.remove_prefix(pos + 1);
  return std::string(path);
}

Result<std::string> Rel(std::string_view basePath, std::string_view targetPath) {
  std::string base = Clean(basePath), targ = Clean(targetPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  if (IsAbs(base) != IsAbs(targ))
    return Fail("Rel: can't make " + std::string(targetPath) + " relative to " +
                std::string(basePath));
  auto split = [](const std::string& p) {
    std::vector<std::string_view> parts;
    std::string_view v(p);
    size_t i = 0;
    while (i < v.size()) {
      size_t j = v.find('/', i);
      if (j == std::string_view::npos) j = v.size();
      if (j > i) parts.push_back(v.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  auto bs = split(base), ts = split(targ);
  size_t i = 0;
  while (i < bs.size() && i < ts.size() && bs[i] == ts[i]) ++i;
  for (size_t k = i; k < bs.size(); ++k) {
    // A base that climbs out of where the target is cannot be undone.
    if (bs[k] == "..")
      return Fail("Rel: can't make " + std::string(targetPath) + " relative to " +
                  std::string(basePath));
  }
  std::string out;
  for (size_t k = i; k < bs.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < ts.size(); ++k) {
    if (!out.empty()) out += "/";
    out.append(ts[k]);
  }
  return out.empty() ? std::string(".") : out;
}

bool IsCleanRelative(std::string_view p) {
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

std::optional<std::string_view> CleanBelow(const std::string& rootSlash, std::string_view target) {
  if (target.size() > rootSlash.size() && target.substr(0, rootSlash.size()) == rootSlash &&
      IsCleanRelative(target.substr(rootSlash.size())))
    return target.substr(rootSlash.size());
  return std::nullopt;
}

std::optional<std::string_view> ListedBelow(const std::string& rootSlash, std::string_view target) {
  if (target.size() > rootSlash.size() && target.starts_with(rootSlash))
    return target.substr(rootSlash.size());
  return std::nullopt;
}

std::optional<std::string_view> RelFast(const std::string& root, const std::string& rootSlash,
                                        std::string_view target, std::string& buf) {
  if (auto below = CleanBelow(rootSlash, target)) return below;
  auto r = Rel(root, target);
  if (!r) return std::nullopt;
  buf = std::move(*r);
  return std::string_view(buf);
}

std::string Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  return Join(Getwd(), path);
}

}  // namespace quillmere::fs

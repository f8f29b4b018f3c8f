#include "glob/glob.hpp"

#include <cstring>

namespace quillmere::glob {

namespace {

constexpr size_t npos = std::string_view::npos;

// Index just past the class opened at s[i] == '[', or npos when unclosed.
size_t classEnd(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && (s[j] == '!' || s[j] == '^')) ++j;
  bool first = true;
  while (j < s.size()) {
    char c = s[j];
    if (c == ']' && !first) return j + 1;
    first = false;
    if (c == '\\') {
      j += 2;
    } else if (c == '[' && j + 1 < s.size() && s[j + 1] == ':') {
      size_t end = s.find(":]", j + 2);
      j = end == npos ? j + 1 : end + 2;
    } else {
      ++j;
    }
  }
  return npos;
}

// Expands the first brace group of s and recurses; false when malformed or
// when the expansion grows past the limit.
bool expandBraces(std::string_view s, std::vector<std::string>& out) {
  size_t open = npos;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      size_t e = classEnd(s, i);
      if (e == npos) return false;
      i = e;
    } else if (c == '{') {
      open = i;
      break;
    } else {
      ++i;
    }
  }
  if (open == npos) {
    if (out.size() >= kMaxAlternatives) return false;
    out.emplace_back(s);
    return true;
  }
  std::vector<std::string_view> alts;
  size_t depth = 1, start = open + 1, close = npos;
  for (size_t i = open + 1; i < s.size() && close == npos;) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '[') {
      size_t e = classEnd(s, i);
      if (e == npos) return false;
      i = e;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        alts.push_back(s.substr(start, i - start));
        close = i;
      }
    } else if (c == ',' && depth == 1) {
      alts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  if (close == npos) return false;
  std::string_view prefix = s.substr(0, open), suffix = s.substr(close + 1);
  std::string buf;
  for (auto alt : alts) {
    buf.assign(prefix).append(alt).append(suffix);
    if (!expandBraces(buf, out)) return false;
  }
  return true;
}

// Splits at every "/" that is not escaped.
std::vector<std::string_view> splitSegments(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '/') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

Glob Glob::Compile(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  std::vector<std::string> expanded;
  if (!expandBraces(pattern, expanded)) return g;
  std::vector<Alternative> alternatives;
  alternatives.reserve(expanded.size());
  for (const auto& alt : expanded) {
    std::vector<Part> parts;
    for (auto seg : splitSegments(alt)) {
      Part p;
      if (seg == "**") {
        if (!parts.empty() && parts.back().globstar) continue;
        p.globstar = true;
      } else {
        p.segment = Segment::Compile(seg);
        if (!p.segment.valid()) return g;
      }
      parts.push_back(std::move(p));
    }
    size_t globstars = 0;
    for (const auto& p : parts) globstars += p.globstar ? 1 : 0;
    Shape shape = Shape::General;
    if (globstars == 0)
      shape = Shape::Fixed;
    else if (parts.size() == 1)
      shape = Shape::Everything;
    else if (globstars == 1 && parts.front().globstar)
      shape = parts.size() == 2 && parts[1].segment.isAny() ? Shape::Everything : Shape::Tail;
    alternatives.push_back({shape, std::move(parts)});
  }
  g.alternatives_ = std::move(alternatives);
  return g;
}

// Segments of the path are walked by offset; `end` marks "no segment left".
// A "**" part is a star over whole segments, so the same backtracking as
// within a segment applies: only the last "**" ever needs to take more.
bool Glob::matchParts(const std::vector<Part>& parts, std::string_view path) {
  // A last part other than "**" can only ever match the path's last segment:
  // checking that first turns away most paths (a marker such as
  // "**/go.mod" against a deep tree) after one segment match.
  if (!parts.empty() && !parts.back().globstar) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == npos ? path : path.substr(slash + 1);
    if (!parts.back().segment.Match(last)) return false;
  }
  const size_t end = path.size() + 1;
  auto segEnd = [&](size_t si) {
    size_t e = path.find('/', si);
    return e == npos ? path.size() : e;
  };
  const size_t n = parts.size();
  size_t ti = 0, si = 0;
  size_t starT = npos, starS = 0;
  while (si != end || ti < n) {
    if (ti < n) {
      const Part& p = parts[ti];
      if (p.globstar) {
        starT = ti++;
        starS = si;
        continue;
      }
      if (si != end) {
        size_t e = segEnd(si);
        if (p.segment.Match(path.substr(si, e - si))) {
          si = e + 1;
          ++ti;
          continue;
        }
      }
    }
    if (starT == npos || starS == end) return false;
    starS = segEnd(starS) + 1;
    si = starS;
    ti = starT + 1;
  }
  return true;
}

// No "**": the parts match the path's segments one for one.
bool Glob::matchFixed(const std::vector<Part>& parts, std::string_view path) {
  size_t si = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (si > path.size()) return false;  // fewer segments than parts
    size_t e = path.find('/', si);
    if (e == npos) e = path.size();
    if (!parts[k].segment.Match(path.substr(si, e - si))) return false;
    si = e + 1;
  }
  return si == path.size() + 1;
}

// "**" first and nowhere else: "**" takes whatever leading segments are left
// over, so only the last parts.size() - 1 segments need to match.
bool Glob::matchTail(const std::vector<Part>& parts, std::string_view path) {
  if (parts.size() == 2) {  // "**/x": the last segment alone
    const void* slash = ::memrchr(path.data(), '/', path.size());
    size_t begin =
        slash ? static_cast<size_t>(static_cast<const char*>(slash) - path.data()) + 1 : 0;
    return parts[1].segment.Match(path.substr(begin));
  }
  size_t end = path.size();  // end of the segment to match next; npos: none left
  for (size_t k = parts.size(); k-- > 1;) {
    if (end == npos) return false;
    size_t slash = end == 0 ? npos : path.rfind('/', end - 1);
    size_t begin = slash == npos ? 0 : slash + 1;
    if (!parts[k].segment.Match(path.substr(begin, end - begin))) return false;
    end = slash;
  }
  return true;
}

bool Glob::Match(std::string_view path) const {
  for (const auto& alt : alternatives_) {
    bool hit = false;
    switch (alt.shape) {
      case Shape::Everything:
        return true;
      case Shape::Fixed:
        hit = matchFixed(alt.parts, path);
        break;
      case Shape::Tail:
        hit = matchTail(alt.parts, path);
        break;
      case Shape::General:
        hit = matchParts(alt.parts, path);
        break;
    }
    if (hit) return true;
  }
  return false;
}

bool Glob::MatchByBacktracking(std::string_view path) const {
  for (const auto& alt : alternatives_)
    if (matchParts(alt.parts, path)) return true;
  return false;
}

bool Glob::matchesEverything() const {
  for (const auto& alt : alternatives_)
    if (alt.shape == Shape::Everything) return true;
  return false;
}

GlobSet::GlobSet(const std::vector<std::string>& patterns) {
  globs_.reserve(patterns.size());
  for (const auto& p : patterns) globs_.push_back(Glob::Compile(p));
}

bool GlobSet::Match(std::string_view path) const {
  for (const auto& g : globs_) {
    if (g.Match(path)) return true;
  }
  return false;
}

bool GlobSet::matchesEverything() const {
  for (const auto& g : globs_)
    if (g.matchesEverything()) return true;
  return false;
}

bool Match(std::string_view pattern, std::string_view path) {
  return Glob::Compile(pattern).Match(path);
}

}  // namespace quillmere::glob

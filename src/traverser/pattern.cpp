#include "traverser/pattern.hpp"

namespace quillmere::traverser {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  size_t end = s.size();
  while (end > 0 && isSpace(s[end - 1])) {
    if (s[end - 1] == ' ') {
      // An odd run of backslashes before the space escapes it.
      size_t k = end - 1, slashes = 0;
      while (k > 0 && s[k - 1] == '\\') {
        --k;
        ++slashes;
      }
      if (slashes % 2 == 1) break;
    }
    --end;
  }
  return s.substr(0, end);
}

Pattern Pattern::Parse(std::string_view line, std::vector<std::string> domain) {
  Pattern p;
  p.domain_ = std::move(domain);
  std::string_view s = TrimLine(line);
  if (!s.empty() && s[0] == '!') {
    p.include_ = true;
    s.remove_prefix(1);
  }
  if (!s.empty() && s.back() == '/') {
    p.dirOnly_ = true;
    s.remove_suffix(1);
  }
  if (s.find('/') == std::string_view::npos) {
    // A name pattern: "**" inside it is just a star.
    p.parts_.push_back({false, glob::Segment::Compile(s)});
    return p;
  }
  p.anchored_ = true;
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) slash = s.size();
    std::string_view seg = s.substr(start, slash - start);
    start = slash + 1;
    if (seg.empty()) continue;  // a leading "/" (or a doubled one)
    if (seg == "**") {
      if (p.parts_.empty() || !p.parts_.back().globstar) p.parts_.push_back({true, {}});
    } else if (seg.find("**") != std::string_view::npos) {
      p.parts_.push_back({false, glob::Segment{}});  // never matches
    } else {
      p.parts_.push_back({false, glob::Segment::Compile(seg)});
    }
  }
  return p;
}

bool Pattern::appliesBelow(std::span<const std::string_view> dir) const {
  if (dir.size() < domain_.size()) return false;
  for (size_t i = 0; i < domain_.size(); ++i) {
    if (dir[i] != domain_[i]) return false;
  }
  return true;
}

bool Pattern::nameMatchesWithin(std::span<const std::string_view> dir) const {
  for (size_t i = domain_.size(); i < dir.size(); ++i) {
    if (parts_[0].segment.Match(dir[i])) return true;
  }
  return false;
}

bool Pattern::nameMatchesEntry(std::string_view name, bool isDir) const {
  return parts_[0].segment.Match(name) && !(dirOnly_ && !isDir);
}

bool Pattern::Match(std::span<const std::string_view> path, bool isDir) const {
  if (path.size() <= domain_.size()) return false;
  for (size_t i = 0; i < domain_.size(); ++i) {
    if (path[i] != domain_[i]) return false;
  }
  auto rest = path.subspan(domain_.size());
  if (!anchored_) {
    for (size_t i = 0; i < rest.size(); ++i) {
      if (parts_[0].segment.Match(rest[i])) return !(dirOnly_ && !isDir && i + 1 == rest.size());
    }
    return false;
  }
  if (parts_.empty()) return false;
  return matchAnchored(rest, 0, 0, isDir);
}

// Pattern parts are matched against path segments from the start; the
// pattern matches once its parts are used up, so it also covers everything
// below what it names. "**" tries every possible number of segments.
bool Pattern::matchAnchored(std::span<const std::string_view> path, size_t pi, size_t si,
                            bool isDir) const {
  const size_t n = parts_.size(), len = path.size();
  if (pi == n) return !(dirOnly_ && !isDir && si == len);
  const Part& p = parts_[pi];
  if (p.globstar) {
    if (pi + 1 == n) {
      // A trailing "**" takes at least one segment: whatever is below.
      if (si >= len) return false;
      return !(dirOnly_ && !isDir) || len - si >= 2;
    }
    for (size_t k = si; k < len; ++k) {
      if (matchAnchored(path, pi + 1, k, isDir)) return true;
    }
    return false;
  }
  if (si >= len || !p.segment.Match(path[si])) return false;
  return matchAnchored(path, pi + 1, si + 1, isDir);
}

}  // namespace quillmere::traverser

#pragma once
// One line of an ignore file, parsed and bound to the directory (domain)
// of the file it came from.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "glob/segment.hpp"

namespace quillmere::traverser {

class Pattern {
 public:
  // Parses one non-empty, non-comment line. `domain` is the ignore file's
  // directory relative to the root, split at "/" (empty for the root).
  static Pattern Parse(std::string_view line, std::vector<std::string> domain);

  // Whether the pattern matches the path given as segments relative to the
  // root. A match of a re-include pattern means "not ignored".
  bool Match(std::span<const std::string_view> path, bool isDir) const;

  // True when the domain covers a path whose leading segments are `dir`
  // plus one more segment.
  bool appliesBelow(std::span<const std::string_view> dir) const;
  // For a name pattern: whether one of the segments of `dir` after the
  // domain matches. Such a match holds for every entry of `dir`.
  bool nameMatchesWithin(std::span<const std::string_view> dir) const;
  // For a name pattern: whether the entry's own name matches it.
  bool nameMatchesEntry(std::string_view name, bool isDir) const;

  bool isInclude() const { return include_; }
  bool isAnchored() const { return anchored_; }
  bool isDirOnly() const { return dirOnly_; }

 private:
  struct Part {
    bool globstar = false;  // "**" as a whole segment
    glob::Segment segment;
  };

  bool matchAnchored(std::span<const std::string_view> path, size_t pi, size_t si,
                     bool isDir) const;

  std::vector<std::string> domain_;
  std::vector<Part> parts_;
  bool include_ = false;   // leading "!"
  bool dirOnly_ = false;   // trailing "/"
  bool anchored_ = false;  // contains "/" (other than a trailing one)
};

// Trims white space at both ends of a line, keeping a trailing space that
// is escaped with a backslash.
std::string_view TrimLine(std::string_view line);

}  // namespace quillmere::traverser

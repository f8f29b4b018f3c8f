#pragma once
// Glob matching of "/"-separated relative paths, used for project markers
// and tool globs. A glob matches the whole path, case-sensitively:
//   *        any run of characters within one segment
//   ?        one character other than "/"
//   [...]    a character class ([a-z], [!x] or [^x], [[:digit:]])
//   {a,b}    any one of the alternatives (they may nest and contain "/")
//   \x       the character x itself
//   **       as a whole segment: zero or more whole segments, so "**/go.mod"
//            matches "go.mod" too and "src/**" matches "src" itself;
//            inside a longer segment it acts like *.
// A glob without "/" or "**" thus matches only at the root. A malformed glob
// (unclosed class or brace, trailing backslash) matches nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glob/segment.hpp"

namespace quillmere::glob {

class Glob {
 public:
  // Compiles once; Match can then be called from any thread and never
  // allocates.
  static Glob Compile(std::string_view pattern);

  Glob() = default;  // matches nothing

  bool Match(std::string_view path) const;
  // Match through the general backtracking matcher alone, whatever the
  // glob's shape: the reference the shaped matchers are checked against.
  bool MatchByBacktracking(std::string_view path) const;
  // False for a malformed glob.
  bool valid() const { return !alternatives_.empty(); }
  // True when every path matches ("**", "**/*").
  bool matchesEverything() const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Part {
    bool globstar = false;
    Segment segment;
  };
  // Most globs take one of a few shapes that need no backtracking.
  enum class Shape : uint8_t {
    Everything,  // "**", "**/*"
    Fixed,       // no "**": one part per path segment
    Tail,        // "**/a/b": the path's last segments match the parts after "**"
    General,     // "**" anywhere else
  };
  struct Alternative {
    Shape shape = Shape::General;
    std::vector<Part> parts;
  };
  static bool matchParts(const std::vector<Part>& parts, std::string_view path);
  static bool matchFixed(const std::vector<Part>& parts, std::string_view path);
  static bool matchTail(const std::vector<Part>& parts, std::string_view path);

  std::string pattern_;
  // One entry per alternative after expanding braces.
  std::vector<Alternative> alternatives_;
};

// Several globs; a path matches when any of them does.
class GlobSet {
 public:
  GlobSet() = default;
  explicit GlobSet(const std::vector<std::string>& patterns);
  bool Match(std::string_view path) const;
  bool empty() const { return globs_.empty(); }
  bool matchesEverything() const;

 private:
  std::vector<Glob> globs_;
};

// One-off match; compiles the glob on every call.
bool Match(std::string_view pattern, std::string_view path);

// Braces in one glob may expand to at most this many alternatives; a glob
// that expands to more is treated as malformed.
inline constexpr size_t kMaxAlternatives = 4096;

}  // namespace quillmere::glob

#pragma once
// A compiled wildcard pattern for one path segment (no "/" inside): `*` for
// any run of characters, `?` for one character, bracket classes and
// backslash escapes. Both the glob matcher and the ignore-file rules build on
// it. Matching never allocates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::glob {

class Segment {
 public:
  // Compiles one segment pattern. A malformed pattern (an unclosed class or
  // a trailing backslash) yields a segment that matches nothing.
  static Segment Compile(std::string_view pattern);

  Segment() = default;

  bool Match(std::string_view name) const {
    // The common kinds inline: markers and tool globs are matched against
    // every listed file. Their texts are short, so a byte loop beats a call.
    auto same = [](const char* a, const char* b, size_t n) {
      for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
      return true;
    };
    const size_t n = literal_.size();
    switch (kind_) {
      case Kind::Never:
        return false;
      case Kind::Literal:
        return name.size() == n && same(name.data(), literal_.data(), n);
      case Kind::Any:
        return true;
      case Kind::Prefix:
        return name.size() >= n && same(name.data(), literal_.data(), n);
      case Kind::Suffix:
        return name.size() >= n && same(name.data() + name.size() - n, literal_.data(), n);
      case Kind::General:
        return matchGeneral(name);
    }
    return false;
  }
  bool valid() const { return kind_ != Kind::Never; }
  // True for "*", which matches every name, the empty one included.
  bool isAny() const { return kind_ == Kind::Any; }

 private:
  enum class Kind : uint8_t {
    Never,    // malformed: matches nothing
    Literal,  // plain text
    Any,      // "*"
    Prefix,   // "text*"
    Suffix,   // "*text"
    General,  // anything else, run through the token machine
  };
  enum class Op : uint8_t { Text, One, Star, Class };
  struct Token {
    Op op;
    bool negated = false;  // Class only
    uint32_t offset = 0;   // Text: into literal_; Class: into ranges_
    uint32_t length = 0;   // Text: bytes; Class: number of ranges
    uint32_t named = 0;    // Class only: bit set of named classes ([:digit:] ...)
  };
  struct Range {
    uint32_t lo;
    uint32_t hi;
  };

  bool matchGeneral(std::string_view s) const;
  bool classMatches(const Token& t, uint32_t cp) const;

  Kind kind_ = Kind::Never;
  std::string literal_;  // the literal text of Literal/Prefix/Suffix; Text storage for General
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;

  friend class SegmentParser;
};

}  // namespace quillmere::glob

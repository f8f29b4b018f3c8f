/*
 * Turns one segment pattern into a small program and runs the patterns that need it. The parser
 * appends tokens whose offsets point into two shared stores, one for literal bytes and one for
 * class ranges, then picks a kind for the whole segment. Simple shapes drop their tokens and are
 * decided from the literal text alone; the others keep them for the matching loop, which walks
 * tokens and text together and falls back to the latest star on a mismatch. A parse failure
 * discards the partial segment, so a half-built one is never returned.
 */
#include "glob/segment.hpp"

#include <array>

#include "base/utf8.hpp"

namespace quillmere::glob {

namespace {

constexpr size_t npos = std::string_view::npos;

// Named classes inside brackets, "[[:digit:]]", ASCII only.
constexpr std::array<std::string_view, 12> kClassNames = {"alnum", "alpha", "blank", "cntrl",
                                                          "digit", "graph", "lower", "print",
                                                          "punct", "space", "upper", "xdigit"};

// The index is a position in kClassNames and also the bit number in Token::named, so these cases
// must stay in the array's order: "digit" is entry 4, hence case 4.
bool inNamedClass(size_t index, uint32_t c) {
  if (c > 0x7f) return false;
  bool lower = c >= 'a' && c <= 'z';
  bool upper = c >= 'A' && c <= 'Z';
  bool digit = c >= '0' && c <= '9';
  bool graph = c > 0x20 && c < 0x7f;
  switch (index) {
    case 0:
      return lower || upper || digit;
    case 1:
      return lower || upper;
    case 2:
      return c == ' ' || c == '\t';
    case 3:
      return c < 0x20 || c == 0x7f;
    case 4:
      return digit;
    case 5:
      return graph;
    case 6:
      return lower;
    case 7:
      return graph || c == ' ';
    case 8:
      return graph && !(lower || upper || digit);
    case 9:
      return c == ' ' || (c >= '\t' && c <= '\r');
    case 10:
      return upper;
    case 11:
      return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default:
      return false;
  }
}

// Decodes one UTF-8 character at s[i]; invalid bytes stand for themselves.
// Returns the code point and stores its length in bytes in *len.
uint32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  uint32_t cp;
  *len = utf8::Decode(s, i, cp);
  if (*len != 0) return cp;
  *len = 1;
  return static_cast<unsigned char>(s[i]);
}

size_t runeLen(std::string_view s, size_t i) {
  size_t len = 1;
  (void)DecodeRune(s, i, &len);
  return len;
}

}  // namespace

// Builds the token list of one segment pattern.
class SegmentParser {
 public:
  explicit SegmentParser(std::string_view p) : p_(p) {}

  Segment run() {
    Segment seg;
    size_t i = 0;
    while (i < p_.size()) {
      char c = p_[i];
      if (c == '*') {
        // A run of stars becomes one token, so "a**" still has the two-token shape that classify
        // recognises as a prefix.
        if (seg.tokens_.empty() || seg.tokens_.back().op != Segment::Op::Star)
          seg.tokens_.push_back({Segment::Op::Star});
        ++i;
      } else if (c == '?') {
        seg.tokens_.push_back({Segment::Op::One});
        ++i;
      } else if (c == '[') {
        // A default Segment has kind Never, which is how a malformed pattern comes to match
        // nothing.
        if (!parseClass(seg, i)) return Segment{};
      } else if (c == '\\') {
        if (i + 1 >= p_.size()) return Segment{};
        // Only one byte is taken here. The remaining bytes of an escaped multi-byte character are
        // all above 0x7f, so the loop adds them as plain text.
        appendText(seg, p_[i + 1]);
        i += 2;
      } else {
        appendText(seg, c);
        ++i;
      }
    }
    classify(seg);
    return seg;
  }

 private:
  static void appendText(Segment& seg, char c) {
    auto& t = seg.tokens_;
    // Adjacent text extends the last token, which works because its bytes are at the end of
    // literal_. "ab?c" stores "abc" with Text tokens at offset 0, length 2 and offset 2, length 1.
    if (t.empty() || t.back().op != Segment::Op::Text) {
      t.push_back({Segment::Op::Text, false, static_cast<uint32_t>(seg.literal_.size()), 0});
    }
    seg.literal_.push_back(c);
    ++t.back().length;
  }

  // Parses "[...]" starting at p_[i] == '['; advances i past the class.
  bool parseClass(Segment& seg, size_t& i) {
    size_t j = i + 1;
    Segment::Token tok{Segment::Op::Class};
    tok.offset = static_cast<uint32_t>(seg.ranges_.size());
    if (j < p_.size() && (p_[j] == '!' || p_[j] == '^')) {
      tok.negated = true;
      ++j;
    }
    bool first = true;
    while (true) {
      if (j >= p_.size()) return false;  // unclosed
      char c = p_[j];
      // A "]" in first place, even after the negation sign, is a member: "[]a]" accepts "]" or
      // "a".
      if (c == ']' && !first) {
        ++j;
        break;
      }
      first = false;
      if (c == '[' && j + 1 < p_.size() && p_[j + 1] == ':') {
        size_t end = p_.find(":]", j + 2);
        // Without a closing ":]" the "[" is read below as an ordinary member, whereas an unknown
        // name makes the whole pattern malformed.
        if (end != npos) {
          std::string_view name = p_.substr(j + 2, end - j - 2);
          size_t k = 0;
          while (k < kClassNames.size() && kClassNames[k] != name) ++k;
          if (k == kClassNames.size()) return false;
          tok.named |= 1u << k;
          j = end + 2;
          continue;
        }
      }
      uint32_t lo;
      if (!readClassChar(j, &lo)) return false;
      uint32_t hi = lo;
      // A "-" right before "]" is a member itself, so "[a-]" gives the ranges a..a and -..-. A
      // reversed range such as "[z-a]" is stored but contains nothing.
      if (j + 1 < p_.size() && p_[j] == '-' && p_[j + 1] != ']') {
        ++j;
        if (!readClassChar(j, &hi)) return false;
      }
      seg.ranges_.push_back({lo, hi});
      ++tok.length;
    }
    seg.tokens_.push_back(tok);
    i = j;
    return true;
  }

  // Needs j inside the pattern on entry and leaves it after the character read. A backslash makes
  // the next character a plain member, so "\]" does not close the class.
  bool readClassChar(size_t& j, uint32_t* out) {
    if (p_[j] == '\\') {
      ++j;
      if (j >= p_.size()) return false;
    }
    size_t len = 1;
    *out = DecodeRune(p_, j, &len);
    j += len;
    return true;
  }

  // An empty pattern becomes a Literal with empty text and so matches only the empty name.
  static void classify(Segment& seg) {
    using Op = Segment::Op;
    using Kind = Segment::Kind;
    const auto& t = seg.tokens_;
    if (t.empty()) {
      seg.kind_ = Kind::Literal;
    } else if (t.size() == 1 && t[0].op == Op::Text) {
      seg.kind_ = Kind::Literal;
    } else if (t.size() == 1 && t[0].op == Op::Star) {
      seg.kind_ = Kind::Any;
    } else if (t.size() == 2 && t[0].op == Op::Text && t[1].op == Op::Star) {
      seg.kind_ = Kind::Prefix;
    } else if (t.size() == 2 && t[0].op == Op::Star && t[1].op == Op::Text) {
      seg.kind_ = Kind::Suffix;
    } else {
      seg.kind_ = Kind::General;
      return;
    }
    // Safe to drop for these kinds because Match reads only literal_; General returned above since
    // its loop needs the tokens.
    seg.tokens_.clear();
    seg.tokens_.shrink_to_fit();
  }

  std::string_view p_;
};

Segment Segment::Compile(std::string_view pattern) { return SegmentParser(pattern).run(); }

bool Segment::classMatches(const Token& t, uint32_t cp) const {
  bool in = false;
  for (uint32_t k = 0; k < t.length && !in; ++k) {
    const Range& r = ranges_[t.offset + k];
    in = cp >= r.lo && cp <= r.hi;
  }
  for (size_t k = 0; k < kClassNames.size() && !in; ++k) {
    if (t.named & (1u << k)) in = inNamedClass(k, cp);
  }
  // Negation flips the combined result of ranges and named classes: for "[!a]" and "b", in is
  // false and negated is true, so the character matches.
  return in != t.negated;
}

// Every token other than a star consumes a fixed piece of text, so going
// back to the last star and letting it take one more character is enough:
// an earlier star never needs to take more.
bool Segment::matchGeneral(std::string_view s) const {
  const size_t n = tokens_.size();
  size_t ti = 0, si = 0;
  size_t starT = npos, starS = 0;
  // Runs until both text and tokens are used up, so leftover text forces a retry and a trailing
  // star can match nothing. For "*a?" on "aab", the first try ends after "aa"; the star then takes
  // one "a" and the rest matches "ab".
  while (si < s.size() || ti < n) {
    if (ti < n) {
      const Token& t = tokens_[ti];
      bool ok = false;
      switch (t.op) {
        case Op::Star:
          starT = ti++;
          starS = si;
          continue;
        case Op::Text:
          if (s.size() - si >= t.length &&
              s.compare(si, t.length, literal_.data() + t.offset, t.length) == 0) {
            si += t.length;
            ok = true;
          }
          break;
        case Op::One:
          if (si < s.size()) {
            si += runeLen(s, si);
            ok = true;
          }
          break;
        case Op::Class:
          if (si < s.size()) {
            size_t len = 1;
            uint32_t cp = DecodeRune(s, si, &len);
            if (classMatches(t, cp)) {
              si += len;
              ok = true;
            }
          }
          break;
      }
      if (ok) {
        ++ti;
        continue;
      }
    }
    // Fails when there is no star to widen or the last one has already taken all the text.
    // Otherwise starS moves by a whole character, so a retry never starts inside a valid
    // multi-byte sequence.
    if (starT == npos || starS >= s.size()) return false;
    starS += runeLen(s, starS);
    si = starS;
    ti = starT + 1;
  }
  return true;
}

}  // namespace quillmere::glob

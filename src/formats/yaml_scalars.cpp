/*
 * Decides what a plain YAML scalar means and whether a text may be written as one. ResolvePlain
 * looks in a table of fixed words, then tries the number forms, and falls back to the text itself,
 * so a failed conversion is not an error. PlainIsSafe works the other way: it refuses texts that
 * would be read as YAML syntax, accepts only those that ResolvePlain gives back as strings, and
 * refuses forms that YAML 1.1 readers would convert. A form added to ResolvePlain is thus refused
 * by PlainIsSafe without further change.
 */
#include "formats/yaml_scalars.hpp"

#include <locale.h>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "base/utf8.hpp"

namespace quillmere::formats::yaml {
namespace {

using nlohmann::ordered_json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> parseFloat(const std::string& s) {
  // A fixed C locale keeps the decimal point a dot, whatever locale the process has set. It is
  // created once and kept.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  double d = strtod_l(s.c_str(), &end, cLocale);
  if (end != s.c_str() + s.size()) return std::nullopt;
  if (std::isinf(d)) return std::nullopt;  // out of range: stays a text
  return d;
}

// Digits of one base into an unsigned value; nullopt on a bad digit,
// no digits or overflow.
std::optional<uint64_t> parseDigits(std::string_view s, unsigned base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (isDigit(c))
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    // Tests for overflow before multiplying. In base 10 with v = 1844674407370955161, a digit 5
    // still fits and gives UINT64_MAX, while 6 lowers the quotient to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// An unsigned integer with an optional base prefix: 0x, 0o, 0b, or a leading
// 0 for octal.
std::optional<uint64_t> parsePrefixed(std::string_view s) {
  // A lone 0 goes to the decimal case. Setting bit 0x20 lowers X, O and B; without such a letter
  // the leading 0 means octal, so 010 is 8 while 0x10 is 16.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') return parseDigits(s.substr(2), 16);
    if (p == 'o') return parseDigits(s.substr(2), 8);
    if (p == 'b') return parseDigits(s.substr(2), 2);
    return parseDigits(s.substr(1), 8);
  }
  return parseDigits(s, 10);
}

std::optional<int64_t> parseSigned(std::string_view s, bool prefixed, unsigned base = 10) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = prefixed ? parsePrefixed(s) : parseDigits(s, base);
  if (!u) return std::nullopt;
  if (neg) {
    // The negative range reaches one further than the positive. Subtracting as unsigned wraps, so
    // 9223372036854775808 becomes INT64_MIN without a signed overflow.
    if (*u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *u);
  }
  if (*u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*u);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t n = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++n;
    if (n == 0) return false;
  } else {
    size_t n = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++n;
    if (n == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t n = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++n;
    if (n == 0) return false;
  }
  return i == s.size();
}

const std::map<std::string_view, ordered_json>& knownPlain() {
  // Built on first use and never deleted, so it stays valid during static destruction. Lookups are
  // exact: tRUE is not found and stays a text.
  static const auto* m = [] {
    auto* r = new std::map<std::string_view, ordered_json>;
    for (auto w : {"true", "True", "TRUE"}) (*r)[w] = true;
    for (auto w : {"false", "False", "FALSE"}) (*r)[w] = false;
    for (auto w : {"", "~", "null", "Null", "NULL"}) (*r)[w] = nullptr;
    for (auto w : {".nan", ".NaN", ".NAN"}) (*r)[w] = NAN;
    for (auto w : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) (*r)[w] = INFINITY;
    for (auto w : {"-.inf", "-.Inf", "-.INF"}) (*r)[w] = -INFINITY;
    return r;
  }();
  return *m;
}

// The value of a plain (unquoted, untagged) scalar.
}  // namespace

ordered_json ResolvePlain(std::string_view in) {
  if (auto it = knownPlain().find(in); it != knownPlain().end()) return it->second;
  char c = in[0];
  if (c == '.') {
    if (floatSyntax(in)) {
      if (auto f = parseFloat(std::string(in))) return *f;
    }
    return std::string(in);
  }
  if (!isDigit(c) && c != '+' && c != '-') return std::string(in);
  std::string plain;
  // Underscores are dropped only for the number tests: 1_000 gives 1000, but a text that is no
  // number is returned from in with its underscores.
  for (char ch : in) {
    if (ch != '_') plain.push_back(ch);
  }
  if (auto i = parseSigned(plain, true)) return *i;
  // Catches values above INT64_MAX up to UINT64_MAX, which parseSigned refuses. Larger ones go on
  // to the float test, so 18446744073709551616 becomes a double.
  if (isDigit(plain[0])) {
    if (auto v = parsePrefixed(plain)) return *v;
  }
  if (floatSyntax(plain)) {
    if (auto f = parseFloat(plain)) return *f;
  }
  std::string_view p = plain;
  bool neg = p.substr(0, 1) == "-";
  if (neg) p.remove_prefix(1);
  // 0b101 and -0b101 have returned already, so what succeeds here has a sign after the prefix:
  // 0b-101 gives -5 and -0b-101 gives 5.
  for (auto [prefix, base] : {std::pair{"0b", 2u}, std::pair{"0o", 8u}}) {
    if (p.substr(0, 2) == prefix) {
      if (auto v = parseSigned(p.substr(2), false, base)) {
        if (!neg) return *v;
        if (*v != INT64_MIN) return -*v;
      }
    }
  }
  return std::string(in);
}

namespace {

// ResolvePlain leaves these words as texts, but YAML 1.1 readers take them for booleans.
bool oldBool(std::string_view s) {
  static const std::set<std::string_view> words = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                   "N",  "no",  "No",  "NO",  "on",  "On",
                                                   "ON", "off", "Off", "OFF"};
  return words.count(s) > 0;
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)? : sexagesimal numbers of YAML 1.1.
bool base60(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  size_t groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    size_t n = 0;
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && n < 2) ++i, ++n;
    // A two-digit group must be below 60: 1:30 matches, being 90 in YAML 1.1, and 1:75 does not.
    if (n == 0 || (n == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// 2001-12-14 and anything that starts like it.
bool dateLike(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i != 4 || i >= s.size() || s[i] != '-') return false;
  ++i;
  size_t n = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++n;
  // What follows the first digit of the day is not looked at, so 2001-12-14 notes matches too,
  // while 2001-12 does not.
  return n >= 1 && n <= 2 && i < s.size() && s[i] == '-' && i + 1 < s.size() && isDigit(s[i + 1]);
}

// Characters a plain scalar cannot hold: controls, line breaks of any kind,
// and what libyaml does not print as is.
bool unprintable(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool PlainIsSafe(std::string_view s) {
  if (s.empty() || blank(s.front()) || blank(s.back())) return false;
  // Indicators that open another kind of node or are reserved.
  static constexpr std::string_view kLeading = "?:,[]{}#&*!|>'\"%@`";
  if (kLeading.find(s[0]) != std::string_view::npos) return false;
  if (s[0] == '-' && (s.size() == 1 || blank(s[1]))) return false;
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8::Decode(s, i, cp);
    if (n == 0 || unprintable(cp)) return false;
    // Only a colon before a blank or at the end marks a key, and only a # after a blank starts a
    // comment, so a:b and a#b pass. Commas and brackets past the first character pass too, which
    // fits block style but not flow style.
    if (cp == ':' && (i + 1 == s.size() || blank(s[i + 1]))) return false;
    if (cp == '#' && i > 0 && blank(s[i - 1])) return false;
    i += n;
  }
  if (!ResolvePlain(s).is_string()) return false;
  return !(oldBool(s) || base60(s) || dateLike(s) || s == "<<");
}

}  // namespace quillmere::formats::yaml

/*
 * Small text helpers for splitting, joining, trimming, changing case, parsing numbers and hex, and
 * quoting. They work byte by byte, and the case functions change ASCII letters only, so UTF-8
 * sequences pass through them intact. TrimSpace returns a view into its argument, whose characters
 * must outlive the result. The parsers report bad input by nullopt or false.
 */
#include "base/strings.hpp"

#include <cctype>
#include <charconv>

namespace quillmere::strings {

// Gives one more field than there are separators, so empty fields are kept: "a,,b" yields "a", ""
// and "b", and empty text yields one empty string.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at start without moving it on, and the loop would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start)).append(to);
    // Resumes after the match in s, so inserted text is not searched again: replacing "aa" by "a"
    // in "aaa" gives "aa".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::optional<long long> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  // from_chars accepts no sign for an unsigned type, so a second one, as in "--5", is refused. The
  // ptr check refuses trailing text such as "12x".
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  // The bound applies to the magnitude, so the negation below cannot overflow. It also means
  // -9223372036854775808 gives nullopt.
  if (v > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
  long long r = static_cast<long long>(v);
  return neg ? -r : r;
}

std::string BracketList(const std::vector<std::string>& items) {
  return "[" + Join(items, " ") + "]";
}

void HexInto(std::string_view bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Reading bytes as unsigned keeps both digit indexes within 0 to 15; a negative char would index
  // before the table.
  for (unsigned char c : bytes) {
    *out++ = kDigits[c >> 4];
    *out++ = kDigits[c & 15];
  }
}

std::string Hex(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  HexInto(bytes, out.data());
  return out;
}

bool UnhexInto(std::string_view hex, char* out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checked before the loop, which reads digits in pairs and would otherwise run past the end.
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out++ = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::optional<std::string> Unhex(std::string_view hex) {
  // An odd length rounds down here, which is harmless because UnhexInto refuses it before writing.
  std::string out(hex.size() / 2, '\0');
  if (!UnhexInto(hex, out.data())) return std::nullopt;
  return out;
}

std::string ShellQuote(std::string_view word) {
  auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@';
  };
  // "=" is plain too, unless the word could read as an assignment
  // (NAME=value) where it stands first in a command.
  const bool mayAssign =
      !word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_');
  // An empty word has to come out as '', or the shell would see no argument at all.
  bool plain = !word.empty();
  // "A=b" gets quoted because it could be an assignment, while "--x=y" stays plain because it
  // starts with a dash.
  for (unsigned char c : word) plain = plain && (safe(c) || (c == '=' && !mayAssign));
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quotes, adds an escaped
      // quote and opens them again: it's becomes 'it'\''s'.
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// The results are string literals, so the caller has nothing to free.
const char* BackslashEscape(unsigned char c, bool backspaceAndFormFeed) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return backspaceAndFormFeed ? "\\b" : nullptr;
    case '\f':
      return backspaceAndFormFeed ? "\\f" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace quillmere::strings

#include "formats/ignore_tools.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace quillmere::formats::tools {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kBeginMarker = "# quillmere >>>";
constexpr std::string_view kEndMarker = "# quillmere <<<";
constexpr const char* kOtherGroup = "Other";

double stringToNumber(std::string_view s) {
  // White space as JavaScript's String.prototype.trim and Number() see it is
  // close enough to ASCII white space for numeric text.
  s = strings::TrimSpace(s);
  if (s.empty()) return 0;
  if (s == "Infinity" || s == "+Infinity") return INFINITY;
  if (s == "-Infinity") return -INFINITY;
  if (s.size() > 2 && s[0] == '0' &&
      (s[1] == 'x' || s[1] == 'X' || s[1] == 'o' || s[1] == 'O' || s[1] == 'b' || s[1] == 'B')) {
    int base = (s[1] == 'x' || s[1] == 'X') ? 16 : (s[1] == 'o' || s[1] == 'O') ? 8 : 2;
    double r = 0;
    for (char c : s.substr(2)) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : 99;
      if (d >= base) return NAN;
      r = r * base + d;
    }
    return r;
  }
  // Decimal literal: sign, digits with an optional fraction, optional exponent.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return NAN;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return NAN;
  }
  if (i != s.size()) return NAN;
  std::string text(s);
  return std::strtod(text.c_str(), nullptr);
}

double scriptNumber(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return 0;
    case ordered_json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case ordered_json::value_t::number_integer:
      return static_cast<double>(v.get<int64_t>());
    case ordered_json::value_t::number_unsigned:
      return static_cast<double>(v.get<uint64_t>());
    case ordered_json::value_t::number_float:
      return v.get<double>();
    case ordered_json::value_t::string:
      return stringToNumber(v.get_ref<const std::string&>());
    case ordered_json::value_t::array:
      return stringToNumber(ScriptString(v));
    default:
      return NAN;
  }
}

// Index of a canonical array-index key ("0", "17"; no sign, no leading zero).
std::optional<long long> indexKey(std::string_view k) {
  if (k.empty() || k.size() > 15 || (k.size() > 1 && k[0] == '0')) return std::nullopt;
  long long n = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The texts of an array or array-like object. Missing and null elements read
// as empty texts; of a run of missing elements only one is kept, which
// changes nothing once repeats are removed and keeps a huge `length` cheap.
std::vector<std::string> arrayTexts(const ordered_json& v, long long length) {
  std::vector<std::string> out;
  auto text = [](const ordered_json& e) { return e.is_null() ? std::string() : ScriptString(e); };
  if (v.is_array()) {
    for (const auto& e : v) out.push_back(text(e));
    return out;
  }
  std::vector<std::pair<long long, const ordered_json*>> present;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto idx = indexKey(it.key());
    if (idx && *idx < length) present.emplace_back(*idx, &it.value());
  }
  std::sort(present.begin(), present.end(), [](auto& a, auto& b) { return a.first < b.first; });
  long long next = 0;
  for (auto& [idx, val] : present) {
    if (idx > next) out.emplace_back();
    out.push_back(text(*val));
    next = idx + 1;
  }
  if (next < length) out.emplace_back();
  return out;
}

// The texts of an array or an array-like object; nullopt for anything else.
std::optional<std::vector<std::string>> textsOf(const ordered_json& v) {
  if (v.is_array()) return arrayTexts(v, static_cast<long long>(v.size()));
  if (v.is_object())
    if (auto len = ArrayLikeLength(v, false)) return arrayTexts(v, *len);
  return std::nullopt;
}

Result<std::vector<std::string>> groupLines(const std::string& name, const ordered_json& v) {
  if (v.is_null()) return std::vector<std::string>{};
  if (auto texts = textsOf(v)) return std::move(*texts);
  return Fail("group '" + name + "' must be an array, got " + ScriptTypeName(v),
              ErrorKind::InvalidArgument);
}

void writeGroup(std::string& out, const std::string& name, const std::vector<std::string>& lines) {
  out.append("# ").append(name).push_back('\n');
  std::set<std::string_view> seen;
  for (const auto& l : lines) {
    if (!seen.insert(l).second) continue;
    out.append(l).push_back('\n');
  }
  out.push_back('\n');
}

}  // namespace

ParseIgnoreResult ParseIgnoreFile(std::string_view content) {
  ParseIgnoreResult r;
  std::string current;
  bool hasCurrent = false;
  bool inBlock = false;
  bool headerJustSeen = false;
  auto ensure = [&](const std::string& name) {
    if (r.Groups.find(name) == r.Groups.end()) {
      r.Groups[name];
      r.GroupOrder.push_back(name);
    }
  };
  size_t pos = 0;
  while (true) {
    size_t nl = content.find('\n', pos);
    std::string_view line =
        content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string_view t = strings::TrimSpace(line);
    if (t.find(kBeginMarker) != std::string_view::npos) {
      // Only a block that ends is ours to drop: after a lone start marker
      // every line is the user's and stays.
      bool closed = nl != std::string_view::npos &&
                    content.find(kEndMarker, nl + 1) != std::string_view::npos;
      inBlock = closed;
      hasCurrent = false;
      headerJustSeen = false;
    } else if (t.find(kEndMarker) != std::string_view::npos) {
      inBlock = false;
      hasCurrent = false;
      headerJustSeen = false;
    } else if (inBlock) {
    } else if (t.empty()) {
      if (!headerJustSeen) hasCurrent = false;
      headerJustSeen = false;
    } else if (t[0] == '#') {
      std::string name(strings::TrimSpace(t.substr(1)));
      if (!name.empty()) {
        ensure(name);
        current = name;
        hasCurrent = true;
        headerJustSeen = true;
      }
    } else {
      if (!hasCurrent) {
        current = kOtherGroup;
        hasCurrent = true;
        ensure(current);
      }
      r.Groups[current].emplace_back(line);
      headerJustSeen = false;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return r;
}

std::string FormatIgnoreFile(const std::map<std::string, std::vector<std::string>>& groups,
                             const std::vector<std::string>& groupOrder) {
  std::string out;
  std::set<std::string> written;
  for (const auto& name : groupOrder) {
    auto it = groups.find(name);
    if (it == groups.end() || it->second.empty()) continue;
    writeGroup(out, name, it->second);
    written.insert(name);
  }
  // std::map iterates in byte order already.
  for (const auto& [name, lines] : groups) {
    if (lines.empty() || written.count(name)) continue;
    writeGroup(out, name, lines);
  }
  return std::string(strings::TrimSpace(out));
}

ordered_json IgnoreParse(std::string_view content) {
  ParseIgnoreResult r = ParseIgnoreFile(content);
  ordered_json groups = ordered_json::object();
  for (const auto& name : r.GroupOrder) groups[name] = r.Groups[name];
  ordered_json out = ordered_json::object();
  out["groups"] = std::move(groups);
  out["groupOrder"] = r.GroupOrder;
  return out;
}

Result<std::string> IgnoreStringify(const ordered_json& groups, const ordered_json& groupOrder) {
  if (!groups.is_object() && !groups.is_array())
    return Fail("first argument must be an object", ErrorKind::InvalidArgument);
  std::map<std::string, std::vector<std::string>> parsed;
  if (groups.is_object()) {
    for (auto it = groups.begin(); it != groups.end(); ++it)
      parsed[it.key()] = TRY(groupLines(it.key(), it.value()));
  } else {
    for (size_t i = 0; i < groups.size(); ++i) {
      std::string name = std::to_string(i);
      parsed[name] = TRY(groupLines(name, groups[i]));
    }
  }
  std::vector<std::string> order;
  if (!groupOrder.is_null()) {
    auto texts = textsOf(groupOrder);
    if (!texts)
      return Fail("second argument must be an array, got " + ScriptTypeName(groupOrder),
                  ErrorKind::InvalidArgument);
    order = std::move(*texts);
  }
  return FormatIgnoreFile(parsed, order);
}

std::string ScriptString(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case ordered_json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case ordered_json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case ordered_json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
      if (d == 0) return "0";
      return json::FormatDouble(d);
    }
    case ordered_json::value_t::string:
      return v.get<std::string>();
    case ordered_json::value_t::array: {
      std::string out;
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!e.is_null()) out.append(ScriptString(e));
      }
      return out;
    }
    default:
      return "[object Object]";
  }
}

std::string ScriptTypeName(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return "boolean";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return "number";
    case ordered_json::value_t::string:
      return "string";
    default:
      return "object";
  }
}

std::optional<long long> ArrayLikeLength(const ordered_json& v, bool nullLengthIsZero) {
  if (v.is_array()) return static_cast<long long>(v.size());
  if (v.is_string())
    return static_cast<long long>(utf8::Utf16Length(v.get_ref<const std::string&>()));
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("length");
  if (it == v.end()) return std::nullopt;
  if (it->is_null()) {
    if (nullLengthIsZero) return 0;
    return std::nullopt;
  }
  double d = scriptNumber(*it);
  if (std::isnan(d) || d <= 0) return 0;
  // Lengths stop at 2^53 - 1, as for any array-like.
  if (d > 9007199254740991.0) return 9007199254740991LL;
  return static_cast<long long>(std::trunc(d));
}

}  // namespace quillmere::formats::tools

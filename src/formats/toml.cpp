/*
 * Reads TOML through toml++ into ordered JSON and writes JSON as TOML with a recursive writer of
 * its own. On the way in, convert maps the node tree and turns dates and times into text, as JSON
 * has no type for them. On the way out, tableBody and subTable call each other for tables that get
 * headers, while inlineValue writes everything that stands after an equals sign. Write sorts keys
 * at every level; StringifyOrdered, used by Stringify, keeps the given order at the top level.
 * Output is appended to one string, which is dropped when a step fails.
 */
#include "formats/toml.hpp"

#include <cmath>
#include <cstdio>

#include <toml++/toml.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace quillmere::formats::toml {
namespace {

using nlohmann::ordered_json;

// Bounds the recursion of inlineValue and subTable, so that deeply nested input ends in an error
// and does not exhaust the stack.
constexpr size_t kMaxDepth = 1000;

// ---------------------------------------------------------------- reader

std::string twoDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string dateText(const ::toml::date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(d.year),
                static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  return buf;
}

std::string timeText(const ::toml::time& t) {
  std::string s = twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
  // Padding to nine digits keeps leading zeros, and trailing ones are then removed: 5000000 ns
  // becomes "005000000" and is written as ".005". A whole second gets no fraction.
  if (t.nanosecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac = buf;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s;
}

std::string offsetText(const ::toml::time_offset& o) {
  if (o.minutes == 0) return "Z";
  int m = o.minutes;
  // The sign is taken before dividing, since an offset under one hour would lose it: -30 gives
  // "-00:30", and -330 gives "-05:30".
  std::string sign = m < 0 ? "-" : "+";
  m = std::abs(m);
  return sign + twoDigits(static_cast<unsigned>(m / 60)) + ":" +
         twoDigits(static_cast<unsigned>(m % 60));
}

ordered_json convert(const ::toml::node& n) {
  switch (n.type()) {
    case ::toml::node_type::table: {
      ordered_json out = ordered_json::object();
      for (auto&& [k, v] : *n.as_table()) out[std::string(k.str())] = convert(v);
      return out;
    }
    case ::toml::node_type::array: {
      ordered_json out = ordered_json::array();
      for (auto&& v : *n.as_array()) out.push_back(convert(v));
      return out;
    }
    case ::toml::node_type::string:
      return n.as_string()->get();
    case ::toml::node_type::integer:
      return n.as_integer()->get();
    case ::toml::node_type::floating_point:
      return n.as_floating_point()->get();
    case ::toml::node_type::boolean:
      return n.as_boolean()->get();
    case ::toml::node_type::date:
      return dateText(n.as_date()->get());
    case ::toml::node_type::time:
      return timeText(n.as_time()->get());
    case ::toml::node_type::date_time: {
      const auto& dt = n.as_date_time()->get();
      std::string s = dateText(dt.date) + "T" + timeText(dt.time);
      // A date-time without an offset is a local one and gets no suffix, which keeps it distinct
      // from UTC with its "Z".
      if (dt.offset) s += offsetText(*dt.offset);
      return s;
    }
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------- writer

// A basic string; bytes that are not UTF-8 become U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n = utf8::Decode(s, i, cp);
    // Only the one bad byte is skipped, so decoding resumes at the next byte and valid text after
    // it survives.
    if (n == 0) {
      out.append(utf8::kReplacement);
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    if (const char* e = strings::BackslashEscape(c, true)) {
      out.append(e);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// An empty key or one with other characters is quoted. The key a.b must become "a.b", because a
// bare dot would be read as a path of two keys.
std::string keyText(std::string_view k) {
  bool bare = !k.empty();
  for (char c : k) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(k);
  std::string out;
  appendString(out, k);
  return out;
}

// An empty array is not one, as it would have no header to appear under; it is written inline as
// []. Arrays mixing objects with other values are also written inline.
bool isArrayOfTables(const ordered_json& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

bool isTableLike(const ordered_json& v) { return v.is_object() || isArrayOfTables(v); }

// Keys of a mapping sorted by bytes.
std::vector<std::pair<std::string_view, const ordered_json*>> sorted(const ordered_json& obj) {
  // The views and pointers lead into obj, which must stay unchanged while the result is in use.
  std::vector<std::pair<std::string_view, const ordered_json*>> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.emplace_back(it.key(), &it.value());
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return out;
}

// Appends v in the form used after an equals sign or inside an array. On failure, out may already
// hold part of the value, so callers must discard it.
Status inlineValue(std::string& out, const ordered_json& v, size_t depth) {
  if (depth > kMaxDepth) return Fail("value is nested too deeply");
  switch (v.type()) {
    case ordered_json::value_t::null:
      // TOML has no null, and leaving the element out would shift those after it. In tables, null
      // entries are simply omitted.
      return Fail("cannot write null inside an array");
    case ordered_json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return Ok();
    case ordered_json::value_t::number_integer:
      out.append(std::to_string(v.get<int64_t>()));
      return Ok();
    case ordered_json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // TOML integers are signed 64-bit here: 9223372036854775807 is written, one more is refused.
      if (u > static_cast<uint64_t>(INT64_MAX))
        return Fail("integer " + std::to_string(u) + " is out of TOML's range");
      out.append(std::to_string(u));
      return Ok();
    }
    case ordered_json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isnan(d)) {
        out.append("nan");
      } else if (std::isinf(d)) {
        out.append(d < 0 ? "-inf" : "inf");
      } else {
        std::string s = json::FormatDouble(d);
        // Without a point or exponent the number would read back as an integer, so a 3 from
        // FormatDouble becomes 3.0.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        out.append(s);
      }
      return Ok();
    }
    case ordered_json::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      return Ok();
    case ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.append(", ");
        first = false;
        TRY(inlineValue(out, e, depth + 1));
      }
      out.push_back(']');
      return Ok();
    }
    case ordered_json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto& [k, val] : sorted(v)) {
        // Skipped before first is cleared, so no stray comma appears: {a: null, b: 1} gives {b =
        // 1}.
        if (val->is_null()) continue;
        out.append(first ? "" : ", ").append(keyText(k)).append(" = ");
        first = false;
        TRY(inlineValue(out, *val, depth + 1));
      }
      out.push_back('}');
      return Ok();
    }
    default:
      return Fail("cannot write this value");
  }
}

void header(std::string& out, std::string_view open, const std::string& path,
            std::string_view close) {
  // Puts a blank line before a header unless it opens the document.
  if (!out.empty()) out.push_back('\n');
  out.append(open).append(path).append(close).push_back('\n');
}

// The body of a table: plain keys, then sub-tables and arrays of tables.
Status tableBody(std::string& out, const std::string& path, const ordered_json& obj, size_t depth);

Status subTable(std::string& out, const std::string& path, const ordered_json& v, size_t depth) {
  if (depth > kMaxDepth) return Fail("value is nested too deeply");
  if (v.is_object()) {
    // For {a: {b: {x: 1}}} only [a.b] is written. A table that is empty, or holds nothing but
    // nulls, has neither flag set and still gets its header, without which it would vanish.
    bool hasPlain = false, hasSub = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.value().is_null()) continue;
      (isTableLike(it.value()) ? hasSub : hasPlain) = true;
    }
    // A table holding only tables is implied by their headers.
    if (hasPlain || !hasSub) header(out, "[", path, "]");
    return tableBody(out, path, v, depth);
  }
  // Sub-tables of an element follow its own [[path]] header directly, because TOML attaches a path
  // such as a.b to the latest element of a.
  for (const auto& e : v) {
    header(out, "[[", path, "]]");
    TRY(tableBody(out, path, e, depth + 1));
  }
  return Ok();
}

Status tableBody(std::string& out, const std::string& path, const ordered_json& obj, size_t depth) {
  auto keys = sorted(obj);
  // Plain keys must all come before the first sub-table: once a header is written, any key after
  // it belongs to that header's table.
  for (auto& [k, v] : keys) {
    if (v->is_null() || isTableLike(*v)) continue;
    out.append(keyText(k)).append(" = ");
    TRY(inlineValue(out, *v, depth + 1));
    out.push_back('\n');
  }
  for (auto& [k, v] : keys) {
    if (v->is_null() || !isTableLike(*v)) continue;
    // At the root the path is empty and no dot is added. Each part is quoted separately, so key
    // x.y under a gives a."x.y".
    std::string sub = path.empty() ? keyText(k) : path + "." + keyText(k);
    TRY(subTable(out, sub, *v, depth + 1));
  }
  return Ok();
}

std::string kindName(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::array:
      return "an array";
    case ordered_json::value_t::string:
      return "a text";
    case ordered_json::value_t::boolean:
      return "a truth value";
    default:
      return "a number";
  }
}

}  // namespace

Result<ordered_json> Read(std::string_view text) {
  // The parse_error handler has to come first: it derives from std::exception, and the general
  // handler would lose the line and column.
  try {
    ::toml::table t = ::toml::parse(text);
    return convert(t);
  } catch (const ::toml::parse_error& e) {
    const auto& b = e.source().begin;
    return Fail("line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ": " +
                std::string(e.description()));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> Write(const ordered_json& value) {
  if (!value.is_object()) return Fail("a TOML document must be a table, got " + kindName(value));
  std::string out;
  TRY(tableBody(out, "", value, 0));
  return out;
}

Result<std::string> StringifyOrdered(const ordered_json& value) {
  std::string out;
  std::vector<std::pair<std::string_view, const ordered_json*>> tables;
  // Plain entries are written at once and tables kept for a second pass, each group in its given
  // order: {b: 1, t: {x: 2}, a: 3} gives b, a, then [t]. Keys inside the tables are still sorted.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const ordered_json& v = it.value();
    if (isTableLike(v)) {
      tables.emplace_back(it.key(), &v);
      continue;
    }
    if (v.is_null()) continue;  // a one-entry document of nothing
    std::string line = keyText(it.key()) + " = ";
    // Starts at depth 1, the same as a top-level value reached through tableBody, so both writers
    // share one nesting limit.
    auto st = inlineValue(line, v, 1);
    if (!st) return FailWrap(st.error(), "failed to marshal TOML item " + it.key());
    out.append(line).push_back('\n');
  }
  for (auto& [k, v] : tables) {
    auto st = subTable(out, keyText(k), *v, 1);
    if (!st) return FailWrap(st.error(), "failed to marshal TOML table " + std::string(k));
  }
  return out;
}

Result<ordered_json> Parse(std::string_view text) {
  auto r = Read(text);
  if (!r) return FailWrap(r.error(), "TOML.parse error");
  return r;
}

Result<std::string> Stringify(const ordered_json& value) {
  // Write is called here just for its error, since it refuses anything that is not an object.
  auto r = value.is_object() ? StringifyOrdered(value) : Write(value);
  if (!r) return FailWrap(r.error(), "TOML.stringify error");
  return r;
}

}  // namespace quillmere::formats::toml

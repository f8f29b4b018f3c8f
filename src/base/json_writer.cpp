#include "base/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace quillmere::json {

namespace {

template <typename J>
void writeValue(std::string& out, const J& v, const WriteOptions& o, int depth) {
  auto newline = [&](int d) {
    if (o.indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(d * o.indent), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out.append("null");
      break;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      break;
    case nlohmann::json::value_t::number_integer:
      out.append(std::to_string(v.template get<std::int64_t>()));
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.append(std::to_string(v.template get<std::uint64_t>()));
      break;
    case nlohmann::json::value_t::number_float:
      out.append(FormatDouble(v.template get<double>()));
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, v.template get_ref<const std::string&>(), o.escapeHtml);
      break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out.append("[]");
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeValue(out, item, o, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out.append("{}");
        break;
      }
      std::vector<std::pair<const std::string*, const J*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      if (o.sortKeys)
        std::stable_sort(items.begin(), items.end(),
                         [](auto& a, auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (auto& [k, val] : items) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        AppendString(out, *k, o.escapeHtml);
        out.append(o.indent > 0 ? ": " : ":");
        writeValue(out, *val, o, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHtml) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* e = strings::BackslashEscape(c, true)) {
        out.append(e);
      } else if (c < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    uint32_t cp;
    size_t n = utf8::Decode(s, i, cp);
    if (n == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string FormatDouble(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // "1e-07" -> "1e-7", as other JSON writers print exponents.
  auto e = s.find('e');
  if (e != std::string::npos && e + 3 < s.size() + 1 && s.size() - e == 4 && s[e + 2] == '0')
    s.erase(e + 2, 1);
  return s;
}

std::string Write(const nlohmann::ordered_json& value, const WriteOptions& options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

std::string Write(const nlohmann::json& value, const WriteOptions& options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

}  // namespace quillmere::json

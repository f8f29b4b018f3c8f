#include "engine/yaml.hpp"

#include <yaml.h>

#include <locale.h>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/json_writer.hpp"

namespace quillmere::engine::yaml {
namespace {

using nlohmann::ordered_json;

// Deeper documents are refused: nobody writes them by hand, and every later
// step (conversion into the script, comparison, copying) recurses.
constexpr size_t kMaxDepth = 1000;
// Aliases may expand to at most this many nodes, or 20 times the nodes the
// text spells out, whichever is more ("billion laughs" stops here).
constexpr size_t kMinAliasBudget = 100000;
constexpr size_t kAliasRatio = 20;

// ---------------------------------------------------------------- scalars

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> parseFloat(const std::string& s) {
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
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// An unsigned integer with an optional base prefix: 0x, 0o, 0b, or a leading
// 0 for octal.
std::optional<uint64_t> parsePrefixed(std::string_view s) {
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
ordered_json resolvePlain(std::string_view in) {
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
  for (char ch : in) {
    if (ch != '_') plain.push_back(ch);
  }
  if (auto i = parseSigned(plain, true)) return *i;
  if (isDigit(plain[0])) {
    if (auto v = parsePrefixed(plain)) return *v;
  }
  if (floatSyntax(plain)) {
    if (auto f = parseFloat(plain)) return *f;
  }
  std::string_view p = plain;
  bool neg = p.substr(0, 1) == "-";
  if (neg) p.remove_prefix(1);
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
  return n >= 1 && n <= 2 && i < s.size() && s[i] == '-' && i + 1 < s.size() && isDigit(s[i + 1]);
}

// Decodes one UTF-8 sequence; returns its length, or 0 when invalid.
size_t utf8Char(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else
    return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8Char(s, i, cp);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Characters a plain scalar cannot hold: controls, line breaks of any kind,
// and what libyaml does not print as is.
bool unprintable(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// ---------------------------------------------------------------- reader

struct Node {
  ordered_json value;
  size_t nodes = 1;
};

struct Frame {
  bool isMap = false;
  ordered_json value;
  std::string anchor;
  size_t nodes = 1;
  bool haveKey = false;
  bool keyIsMerge = false;
  std::string key;
  size_t keyLine = 0;
  std::vector<ordered_json> merges;
};

std::string text(const yaml_char_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}
std::string text(const yaml_char_t* p) {
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

std::string fail(size_t line, const std::string& msg) {
  return "yaml: line " + std::to_string(line) + ": " + msg;
}

// A mapping key as the script sees it: the text of the key's value.
std::string keyText(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  return json::FormatDouble(d);
}

class Loader {
 public:
  Result<ordered_json> Run(std::string_view input) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Fail("yaml: cannot initialise the parser");
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    while (true) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) {
        std::string problem = parser.problem ? parser.problem : "unknown error";
        return Fail(fail(parser.problem_mark.line + 1, problem));
      }
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> evGuard(&ev, yaml_event_delete);
      auto st = handle(ev);
      if (!st) return Fail(st.error());
      if (done_) break;
    }
    return std::move(root_);
  }

 private:
  Status handle(const yaml_event_t& ev) {
    size_t line = ev.start_mark.line + 1;
    switch (ev.type) {
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        done_ = true;
        return Ok();
      case YAML_SCALAR_EVENT: {
        auto v = scalar(ev, line);
        if (!v) return Fail(v.error());
        std::string anchor = text(ev.data.scalar.anchor);
        if (!anchor.empty()) anchors_[anchor] = Node{*v, 1};
        bool merge = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                     ev.data.scalar.tag == nullptr && v->is_string() &&
                     v->get_ref<const std::string&>() == "<<";
        direct_ += 1;
        return deliver(std::move(*v), 1, line, merge);
      }
      case YAML_ALIAS_EVENT: {
        std::string name = text(ev.data.alias.anchor);
        for (const auto& f : stack_) {
          if (f.anchor == name)
            return Fail(fail(line, "anchor '" + name + "' value contains itself"));
        }
        auto it = anchors_.find(name);
        if (it == anchors_.end())
          return Fail(fail(line, "unknown anchor '" + name + "' referenced"));
        aliased_ += it->second.nodes;
        if (aliased_ > kMinAliasBudget && aliased_ > kAliasRatio * direct_)
          return Fail("yaml: document contains excessive aliasing");
        return deliver(it->second.value, it->second.nodes, line, false);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack_.size() >= kMaxDepth) return Fail(fail(line, "document is nested too deeply"));
        Frame f;
        f.isMap = ev.type == YAML_MAPPING_START_EVENT;
        f.value = f.isMap ? ordered_json::object() : ordered_json::array();
        f.anchor = text(f.isMap ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor);
        direct_ += 1;
        stack_.push_back(std::move(f));
        return Ok();
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.isMap) {
          // Keys written in the mapping win over merged ones; of the merged
          // mappings the earlier one wins.
          for (auto& m : f.merges) {
            for (auto it = m.begin(); it != m.end(); ++it) {
              if (!f.value.contains(it.key())) f.value[it.key()] = std::move(it.value());
            }
          }
        }
        if (!f.anchor.empty()) anchors_[f.anchor] = Node{f.value, f.nodes};
        return deliver(std::move(f.value), f.nodes, line, false);
      }
      default:
        return Ok();
    }
  }

  Result<ordered_json> scalar(const yaml_event_t& ev, size_t line) {
    std::string value = text(ev.data.scalar.value, ev.data.scalar.length);
    std::string tag = text(ev.data.scalar.tag);
    bool plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty()) return plain ? resolvePlain(value) : ordered_json(value);
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (tag.compare(0, core.size(), core) != 0)
      return plain ? resolvePlain(value) : ordered_json(value);
    std::string kind = tag.substr(core.size());
    if (kind == "str" || kind == "binary" || kind == "timestamp") return ordered_json(value);
    ordered_json v = resolvePlain(value);
    bool ok = true;
    if (kind == "int")
      ok = v.is_number_integer();
    else if (kind == "float")
      ok = v.is_number();
    else if (kind == "bool")
      ok = v.is_boolean();
    else if (kind == "null")
      ok = v.is_null();
    else
      return plain ? v : ordered_json(value);
    if (!ok) return Fail(fail(line, "cannot decode \"" + value + "\" as a !!" + kind));
    return v;
  }

  Status deliver(ordered_json v, size_t nodes, size_t line, bool mergeKey) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return Ok();
    }
    Frame& f = stack_.back();
    f.nodes += nodes;
    if (!f.isMap) {
      f.value.push_back(std::move(v));
      return Ok();
    }
    if (!f.haveKey) {
      if (v.is_structured())
        return Fail(fail(line, "invalid map key: a mapping key must be a scalar"));
      f.key = keyText(v);
      f.keyIsMerge = mergeKey;
      f.keyLine = line;
      f.haveKey = true;
      return Ok();
    }
    f.haveKey = false;
    if (f.keyIsMerge) {
      if (v.is_object()) {
        f.merges.push_back(std::move(v));
        return Ok();
      }
      if (v.is_array()) {
        for (auto& m : v) {
          if (!m.is_object())
            return Fail(fail(line, "map merge requires map or sequence of maps as the value"));
          f.merges.push_back(std::move(m));
        }
        return Ok();
      }
      return Fail(fail(line, "map merge requires map or sequence of maps as the value"));
    }
    if (f.value.contains(f.key))
      return Fail(fail(f.keyLine, "mapping key \"" + f.key + "\" already defined"));
    f.value[f.key] = std::move(v);
    return Ok();
  }

  std::vector<Frame> stack_;
  std::map<std::string, Node> anchors_;
  ordered_json root_;
  size_t direct_ = 0;
  size_t aliased_ = 0;
  bool done_ = false;
};

// ---------------------------------------------------------------- writer

class Writer {
 public:
  Writer() { ok_ = yaml_emitter_initialize(&e_) != 0; }
  ~Writer() {
    if (ok_) yaml_emitter_delete(&e_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<std::string> Run(const ordered_json& value) {
    if (!ok_) return Fail("cannot initialise the YAML writer");
    yaml_emitter_set_output(&e_, &Writer::output, this);
    yaml_emitter_set_indent(&e_, 2);
    yaml_emitter_set_width(&e_, -1);
    yaml_emitter_set_unicode(&e_, 1);
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    TRY(emit(ev));
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    TRY(emit(ev));
    TRY(node(value, 0));
    yaml_document_end_event_initialize(&ev, 1);
    TRY(emit(ev));
    yaml_stream_end_event_initialize(&ev);
    TRY(emit(ev));
    if (!yaml_emitter_flush(&e_)) return Fail(problem());
    return std::move(out_);
  }

 private:
  static int output(void* data, unsigned char* buffer, size_t size) {
    static_cast<Writer*>(data)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  std::string problem() const { return e_.problem ? e_.problem : "unknown error"; }

  Status emit(yaml_event_t& ev) {
    // The emitter owns the event from here on, also when it fails.
    if (!yaml_emitter_emit(&e_, &ev)) return Fail(problem());
    return Ok();
  }

  Status scalar(const std::string& s, yaml_scalar_style_t style) {
    yaml_event_t ev;
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), 1, 1, style))
      return Fail("cannot write the text " + s);
    return emit(ev);
  }

  Status node(const ordered_json& v, size_t depth) {
    if (depth > kMaxDepth) return Fail("value is nested too deeply");
    yaml_event_t ev;
    switch (v.type()) {
      case ordered_json::value_t::null:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::boolean:
        return scalar(v.get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_integer:
        return scalar(std::to_string(v.get<int64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_unsigned:
        return scalar(std::to_string(v.get<uint64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_float: {
        double d = v.get<double>();
        // -0 keeps its sign only as a float; "-0" would read back as the integer 0.
        std::string s = std::isnan(d)                 ? ".nan"
                        : std::isinf(d)               ? (d < 0 ? "-.inf" : ".inf")
                        : (d == 0 && std::signbit(d)) ? "-0.0"
                                                      : json::FormatDouble(d);
        return scalar(s, YAML_PLAIN_SCALAR_STYLE);
      }
      case ordered_json::value_t::string: {
        std::string s = validUtf8(v.get_ref<const std::string&>());
        return scalar(s,
                      PlainIsSafe(s) ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
      }
      case ordered_json::value_t::array: {
        yaml_sequence_start_event_initialize(
            &ev, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        TRY(emit(ev));
        for (const auto& item : v) TRY(node(item, depth + 1));
        yaml_sequence_end_event_initialize(&ev);
        return emit(ev);
      }
      case ordered_json::value_t::object: {
        yaml_mapping_start_event_initialize(
            &ev, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
        TRY(emit(ev));
        for (auto it = v.begin(); it != v.end(); ++it) {
          std::string k = validUtf8(it.key());
          TRY(scalar(k,
                     PlainIsSafe(k) ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE));
          TRY(node(it.value(), depth + 1));
        }
        yaml_mapping_end_event_initialize(&ev);
        return emit(ev);
      }
      default:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE);
    }
  }

  yaml_emitter_t e_;
  bool ok_ = false;
  std::string out_;
};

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
    size_t n = utf8Char(s, i, cp);
    if (n == 0 || unprintable(cp)) return false;
    if (cp == ':' && (i + 1 == s.size() || blank(s[i + 1]))) return false;
    if (cp == '#' && i > 0 && blank(s[i - 1])) return false;
    i += n;
  }
  if (!resolvePlain(s).is_string()) return false;
  return !(oldBool(s) || base60(s) || dateLike(s) || s == "<<");
}

Result<ordered_json> Read(std::string_view text) { return Loader().Run(text); }

Result<std::string> Write(const ordered_json& value) { return Writer().Run(value); }

Result<ordered_json> Parse(std::string_view text) {
  auto r = Read(text);
  if (!r) return FailWrap(r.error(), "YAML.parse error");
  return r;
}

Result<std::string> Stringify(const ordered_json& value) {
  auto r = Write(value);
  if (!r) return FailWrap(r.error(), "YAML.stringify error");
  return r;
}

}  // namespace quillmere::engine::yaml

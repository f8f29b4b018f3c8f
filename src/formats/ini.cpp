/*
 * Reads INI text into a Document, an ordered list of sections with unique keys, and writes such a
 * Document back as aligned text. Reader goes through the text once, line by line; its position and
 * end flag are shared by the main loop and the value readers, which pull in further lines when a
 * value continues. Parse, ToRecord and Stringify carry the same data to and from the engine's
 * JSON, where entries checks a section list before anything is built from it. A section pointer
 * from GetOrCreate must be used before another section is asked for.
 */
#include "formats/ini.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "formats/ignore_tools.hpp"

namespace quillmere::formats::ini {
namespace {

using nlohmann::ordered_json;

// Whichever comes first ends an unquoted key, so "a:b=c" gives the key "a" and the value "b=c".
constexpr std::string_view kDelimiters = "=:";

// Length of the Unicode white-space character starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  uint32_t cp = 0;
  size_t n = utf8::Decode(s, i, cp);
  bool space = cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 ||
               cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202F || cp == 0x205F || cp == 0x3000;
  // Bytes that do not decode give n = 0 and so count as text, which keeps them in place when
  // trimming.
  return n != 0 && space ? n : 0;
}

// Length of the white-space character that ends s, or 0.
size_t spaceBefore(std::string_view s) {
  // The longest white-space characters accepted by spaceAt take three bytes in UTF-8. The decoded
  // length must equal len, so that the character found ends exactly at the end of s.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAt(s, s.size() - len) == len) return len;
  }
  return 0;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAt(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty()) {
    size_t n = spaceBefore(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

// A line for messages: without its line break.
std::string shown(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (const char* e = strings::BackslashEscape(static_cast<unsigned char>(c), false)) {
      out += e;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// True when the first q after the opening one is the last character: "a" qualifies, while "a" "b"
// does not and keeps its quotes.
bool surroundedBy(std::string_view s, char q) {
  return s.size() >= 2 && s.front() == q && s.back() == q && s.substr(1).find(q) == s.size() - 2;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    // spaceAt does not treat a byte order mark as white space, so one left here would become part
    // of the first key or hide a header on the first line.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  Result<Document> Run() {
    Document doc;
    // Keys go to the section this points at. It is set again at every header, because creating a
    // section may move the others in memory.
    Section* section = TRY(doc.GetOrCreate(kDefaultSection));
    // readLine sets eof_ while handing out the last piece, so the body still handles a final line
    // that has no line feed.
    while (!eof_) {
      std::string_view line = trimLeft(readLine());
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        // The last bracket closes the header: "[a]b]" names the section "a]b", and text after that
        // bracket is ignored. The name is not trimmed.
        size_t close = line.rfind(']');
        if (close == std::string_view::npos) return Fail("unclosed section: " + shown(line));
        section = TRY(doc.GetOrCreate(line.substr(1, close - 1)));
        continue;
      }
      auto [name, offset] = TRY(readKeyName(line));
      std::string value = TRY(readValue(line.substr(offset)));
      TRY(Document::SetKey(*section, name, std::move(value)));
    }
    return doc;
  }

 private:
  // The next line with its line feed; at the end of the text, the rest.
  std::string_view readLine() {
    size_t nl = text_.find('\n', pos_);
    std::string_view line;
    // A call made at the end of the text gives an empty line and leaves eof_ set; readMultiline
    // depends on this to fail instead of looping.
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      eof_ = true;
    } else {
      line = text_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
    }
    return line;
  }

  // Returns the trimmed key and the offset just past the delimiter. For "a=b" = 1 with its quotes,
  // the closing quote is at 4 and the delimiter at 6, so the offset is 7. The line must not be
  // empty; Run has skipped such lines.
  Result<std::pair<std::string, size_t>> readKeyName(std::string_view line) {
    std::string_view quote;
    if (line[0] == '"') {
      // Seven bytes are the least that can hold both triple quotes and a delimiter; a shorter line
      // is read as having a single opening quote.
      quote = (line.size() > 6 && line.substr(0, 3) == "\"\"\"") ? "\"\"\"" : "\"";
    } else if (line[0] == '`') {
      quote = "`";
    }
    if (!quote.empty()) {
      size_t start = quote.size();
      size_t pos = line.substr(start).find(quote);
      if (pos == std::string_view::npos) return Fail("missing closing key quote: " + shown(line));
      pos += start;
      size_t i = line.substr(pos + start).find_first_of(kDelimiters);
      if (i == std::string_view::npos) return Fail("key-value delimiter not found: " + shown(line));
      return std::pair{std::string(trim(line.substr(start, pos - start))), pos + i + start + 1};
    }
    size_t end = line.find_first_of(kDelimiters);
    if (end == std::string_view::npos) return Fail("key-value delimiter not found: " + shown(line));
    if (end == 0) return Fail("empty key name: " + shown(line));
    return std::pair{std::string(trim(line.substr(0, end))), end + 1};
  }

  // Backtick and triple-quote values are taken first and kept as written. Other values are
  // trimmed, then tested for a trailing backslash, then cut at a comment, and lose plain quotes
  // last.
  Result<std::string> readValue(std::string_view in) {
    std::string_view line = trimLeft(in);
    if (line.empty()) return std::string();
    std::string_view quote;
    if (line.size() > 3 && line.substr(0, 3) == "\"\"\"") {
      quote = "\"\"\"";
    } else if (line[0] == '`') {
      quote = "`";
    }
    if (!quote.empty()) {
      std::string_view rest = line.substr(quote.size());
      // The last quote on the line closes the value, so inner ones stay part of it, and whatever
      // follows the closing quote is dropped.
      size_t pos = rest.rfind(quote);
      if (pos == std::string_view::npos) return readMultiline(line, rest, quote);
      return std::string(rest.substr(0, pos));
    }
    line = trim(line);
    // This test comes before the comment cut, so a continued value keeps its "#" and ";". The line
    // cannot be empty here, since trimLeft left a character that is not white space.
    if (line.back() == '\\') return readContinuation(line.substr(0, line.size() - 1));
    // Plain quotes do not protect these characters: "a;b" in double quotes is cut to "a and keeps
    // its opening quote. Write therefore uses backticks for such values.
    size_t hash = line.find_first_of("#;");
    if (hash != std::string_view::npos) line = trim(line.substr(0, hash));
    if (surroundedBy(line, '\'') || surroundedBy(line, '"')) line = line.substr(1, line.size() - 2);
    return std::string(line);
  }

  // A quoted value whose closing quote is on a later line; the line breaks
  // in between are part of the value.
  Result<std::string> readMultiline(std::string_view first, std::string_view head,
                                    std::string_view quote) {
    std::string val(head);
    while (true) {
      std::string_view next = readLine();
      size_t pos = next.rfind(quote);
      if (pos != std::string_view::npos) {
        val.append(next.substr(0, pos));
        return val;
      }
      val.append(next);
      // Tested after the search, so a closing quote on the very last line is still found.
      if (eof_)
        return Fail("missing closing key quote from " + quoted(first) + " to " + quoted(next));
    }
  }

  Result<std::string> readContinuation(std::string_view head) {
    std::string val(head);
    // Following lines are trimmed and joined without a separator: "a \" followed by "  b" gives "a
    // b", the space coming from the first line. An empty line, a line without a trailing
    // backslash, or the end of the text finishes the value.
    while (!eof_) {
      std::string_view next = trim(readLine());
      if (next.empty()) break;
      val.append(next);
      if (val.back() != '\\') break;
      val.pop_back();
    }
    return val;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool eof_ = false;
};

bool containsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Both quoted forms of a key, and how many characters they add.
bool keyNeedsBackticks(std::string_view k) { return containsAny(k, "\"=:"); }
bool keyNeedsTripleQuotes(std::string_view k) {
  return !keyNeedsBackticks(k) && containsAny(k, "`");
}

// The elements of the script's section list, already checked to be one.
// Entries without both a name and properties are left out.
struct Entry {
  std::string name;
  // Points into the list given to entries, which must outlive the Entry.
  const ordered_json* properties;
};

Result<std::vector<Entry>> entries(const ordered_json& sections, std::string_view fn) {
  auto notArray = [&] {
    return Fail("INI." + std::string(fn) + " argument must be an array",
                ErrorKind::InvalidArgument);
  };
  if (sections.is_null()) return notArray();
  // With true, {length: null} reads as an empty list and does not cause the error.
  auto length = tools::ArrayLikeLength(sections, true);
  if (!length) return notArray();
  std::vector<Entry> out;
  // A string's characters are strings: none of them has a name.
  if (sections.is_string() || *length == 0) return out;
  // An array-like object is read by its index keys: {length: 2, "0": x} has element 0 but not
  // element 1, and the loop below fails on the missing one. An overlong length thus stops at the
  // first gap.
  auto element = [&](long long i) -> const ordered_json* {
    if (sections.is_array())
      return static_cast<size_t>(i) < sections.size() ? &sections[static_cast<size_t>(i)] : nullptr;
    auto it = sections.find(std::to_string(i));
    return it == sections.end() ? nullptr : &*it;
  };
  for (long long i = 0; i < *length; ++i) {
    const ordered_json* e = element(i);
    if (e == nullptr || e->is_null())
      return Fail("cannot convert undefined or null to object", ErrorKind::InvalidArgument);
    if (!e->is_object()) continue;
    auto name = e->find("name");
    auto props = e->find("properties");
    if (name == e->end() || props == e->end()) continue;
    if (props->is_null())
      return Fail("cannot convert undefined or null to object", ErrorKind::InvalidArgument);
    out.push_back({tools::ScriptString(*name), &*props});
  }
  return out;
}

// Own enumerable keys of the properties value with their values.
std::vector<std::pair<std::string, const ordered_json*>> properties(const ordered_json& p) {
  std::vector<std::pair<std::string, const ordered_json*>> out;
  if (p.is_object()) {
    for (auto it = p.begin(); it != p.end(); ++it) out.emplace_back(it.key(), &it.value());
  } else if (p.is_array()) {
    for (size_t i = 0; i < p.size(); ++i) out.emplace_back(std::to_string(i), &p[i]);
  }
  return out;
}

}  // namespace

// Sections are only appended after this, so DEFAULT stays at index 0, where Write expects it.
Document::Document() { sections_.push_back(Section{kDefaultSection, {}}); }

// The pointer leads into sections_, and adding a section can invalidate pointers obtained earlier.
Result<Section*> Document::GetOrCreate(std::string_view name) {
  if (name.empty()) return Fail("empty section name");
  for (auto& s : sections_) {
    if (s.name == name) return &s;
  }
  sections_.push_back(Section{std::string(name), {}});
  return &sections_.back();
}

Status Document::SetKey(Section& section, std::string_view key, std::string value) {
  if (key.empty()) return Fail("error creating new key: empty key name");
  for (auto& [k, v] : section.keys) {
    if (k == key) {
      v = std::move(value);
      return Ok();
    }
  }
  section.keys.emplace_back(std::string(key), std::move(value));
  return Ok();
}

Result<Document> Read(std::string_view text) { return Reader(text).Run(); }

std::string Write(const Document& doc) {
  std::string out;
  bool first = true;
  for (size_t si = 0; si < doc.sections().size(); ++si) {
    const Section& sec = doc.sections()[si];
    // DEFAULT is always the first section; it has no header line.
    bool isDefault = si == 0;
    // Skipping before first is cleared keeps the text from starting with a blank line when DEFAULT
    // is empty.
    if (isDefault && sec.keys.empty()) continue;
    if (!first) out.push_back('\n');
    first = false;
    if (!isDefault) out.append("[").append(sec.name).append("]\n");
    // Widths are bytes and include the quotes added to a key: for a and b=c they are 1 and 5, so a
    // gets four spaces of padding.
    size_t width = 0;
    for (const auto& [k, v] : sec.keys) {
      size_t len = k.size() + (keyNeedsBackticks(k) ? 2 : keyNeedsTripleQuotes(k) ? 6 : 0);
      width = std::max(width, len);
    }
    for (const auto& [k, v] : sec.keys) {
      std::string key = keyNeedsBackticks(k)      ? "`" + k + "`"
                        : keyNeedsTripleQuotes(k) ? "\"\"\"" + k + "\"\"\""
                                                  : k;
      out.append(key).append(width - key.size(), ' ').append(" = ");
      // The first matching form wins. Line breaks and backticks need triple quotes, comment
      // characters need backticks, and outer white space needs plain quotes because the reader
      // trims bare values.
      if (containsAny(v, "\n`")) {
        out.append("\"\"\"").append(v).append("\"\"\"");
      } else if (containsAny(v, "#;")) {
        out.append("`").append(v).append("`");
      } else if (trim(v).size() != v.size()) {
        out.append("\"").append(v).append("\"");
      } else {
        out.append(v);
      }
      out.push_back('\n');
    }
  }
  return out;
}

Result<ordered_json> Parse(std::string_view text) {
  auto doc = Read(text);
  if (!doc) return FailWrap(doc.error(), "INI.parse error");
  ordered_json out = ordered_json::array();
  // DEFAULT is listed even when it has no keys, unlike in Write.
  for (const auto& sec : doc->sections()) {
    ordered_json props = ordered_json::object();
    for (const auto& [k, v] : sec.keys) props[k] = v;
    out.push_back({{"name", sec.name}, {"properties", std::move(props)}});
  }
  return out;
}

Result<ordered_json> ToRecord(const ordered_json& sections) {
  auto list = TRY(entries(sections, "toRecord"));
  ordered_json out = ordered_json::object();
  for (const auto& e : list) {
    // A new name starts as null and becomes an object below. Entries sharing a name are merged,
    // with the later value winning for a repeated key.
    ordered_json& sec = out[e.name];
    if (!sec.is_object()) sec = ordered_json::object();
    for (auto& [k, v] : properties(*e.properties)) sec[k] = *v;
  }
  return out;
}

Result<std::string> Stringify(const ordered_json& sections) {
  auto list = TRY(entries(sections, "stringify"));
  Document doc;
  for (const auto& e : list) {
    // An entry named DEFAULT lands in the section that already exists, so its keys are written
    // without a header. An entry without properties still creates its section.
    auto sec = doc.GetOrCreate(e.name);
    if (!sec) return FailWrap(sec.error(), "INI.stringify error");
    for (auto& [k, v] : properties(*e.properties)) {
      auto st = Document::SetKey(**sec, k, tools::ScriptString(*v));
      if (!st) return FailWrap(st.error(), "INI.stringify error");
    }
  }
  return Write(doc);
}

}  // namespace quillmere::formats::ini

/*
 * Turns a line and column into a compiler-style message with an excerpt. Located builds the
 * heading first, then asks Line for the source text and caretIndent for the padding under it.
 * Calls share no state, and a line outside the text costs only the excerpt, not the message.
 */
#include "base/source_frame.hpp"

#include "base/utf8.hpp"

namespace quillmere::source {

std::optional<std::string_view> Line(std::string_view text, int line) {
  if (line < 1) return std::nullopt;
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  if (start > text.size() || (start == text.size() && line > 1)) return std::nullopt;
  size_t end = text.find('\n', start);
  std::string_view l = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

namespace {

// The characters that put a caret under `column` (from 1, UTF-16 units):
// tabs stay tabs so the caret lines up whatever the tab width.
std::string caretIndent(std::string_view line, int column) {
  std::string out;
  int units = 1;
  size_t i = 0;
  while (i < line.size() && units < column) {
    uint32_t cp;
    size_t len = utf8::Decode(line, i, cp);
    out += line[i] == '\t' ? '\t' : ' ';
    // A four-byte sequence is a surrogate pair in UTF-16, so it uses two columns but gets one
    // space.
    units += len == 4 ? 2 : 1;
    i += len == 0 ? 1 : len;
  }
  return out;
}

}  // namespace

std::string Located(std::string_view name, std::string_view text, int line, int column,
                    std::string_view message) {
  std::string out(name);
  if (!out.empty()) out += ':';
  out += std::to_string(line);
  if (column > 0) out += ':' + std::to_string(column);
  out += ": ";
  out += message;
  auto src = Line(text, line);
  if (!src) return out;
  std::string number = std::to_string(line);
  std::string gutter(number.size(), ' ');
  out += "\n  " + number + " | " + std::string(*src);
  if (column > 0) out += "\n  " + gutter + " | " + caretIndent(*src, column) + "^";
  return out;
}

}  // namespace quillmere::source

#pragma once
// Points at a position in a script's text the way compilers do, so an editor
// or a terminal can jump to it:
//   quillmere.ts:3:12: Unexpected token
//      3 |   tools: {a b},
//        |            ^
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::source {

// Line `line` (from 1) of text without its line break; nullopt past the end.
std::optional<std::string_view> Line(std::string_view text, int line);

// "name:line:column: message" followed by the source line and a caret under
// the column. Columns count from 1 in UTF-16 code units, as script engines
// count them; column 0 leaves the column and the caret out. An empty name
// leaves the name out; a line the text lacks leaves the excerpt out.
std::string Located(std::string_view name, std::string_view text, int line, int column,
                    std::string_view message);

}  // namespace quillmere::source

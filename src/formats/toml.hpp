#pragma once
// TOML reading (toml++) and writing (our own writer) for the TOML script
// global.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::formats::toml {

// Reads a TOML document: tables become mappings, arrays lists; dates and
// times become texts in TOML's own notation ("1979-05-27T07:32:00Z",
// "07:32:00.5"). Errors read "line L, column C: <problem>".
[[nodiscard]] Result<nlohmann::ordered_json> Read(std::string_view text);

// Writes a mapping as a TOML document. Within every table the plain keys
// come first, then sub-tables and arrays of tables, each group sorted by
// bytes; "key = value" lines, a blank line before each table header, texts
// as basic strings, floats in their shortest round-trip form. A table that
// holds only sub-tables gets no header of its own. Keys whose value is null
// are left out (TOML has no null); a null inside an array, a top-level value
// that is not a mapping, or an integer above the int64 range fails.
[[nodiscard]] Result<std::string> Write(const nlohmann::ordered_json& value);

// The top level in the value's own order: first every pair that is not a
// table or an array of tables, then those, each in script order. Fails with
// "failed to marshal TOML item <key>: ..." or "failed to marshal TOML table
// <key>: ...". value must be a mapping.
[[nodiscard]] Result<std::string> StringifyOrdered(const nlohmann::ordered_json& value);

// The TOML script global. The binding owns the argument-count checks
// ("TOML.parse requires at least 1 argument", "TOML.stringify requires at
// least 1 argument"); errors here are host errors with the final message
// ("TOML.parse error: ...", "TOML.stringify error: ...").
[[nodiscard]] Result<nlohmann::ordered_json> Parse(std::string_view text);
[[nodiscard]] Result<std::string> Stringify(const nlohmann::ordered_json& value);

}  // namespace quillmere::formats::toml

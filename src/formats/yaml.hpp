#pragma once
// YAML reading and writing for the YAML script global, on libyaml.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::formats::yaml {

// Reads the first document of the text. Plain scalars resolve as YAML 1.2's
// core schema does: true/false (also True, TRUE...), null/~/empty as null,
// decimal, 0x, 0o, 0b and leading-zero octal integers (underscores allowed),
// floats, .inf and .nan; everything else, and every quoted or block scalar,
// is a text (dates stay texts). Mapping keys are taken as text. Aliases are
// expanded; merge keys ("<<") are applied. An empty text gives null.
[[nodiscard]] Result<nlohmann::ordered_json> Read(std::string_view text);

// Writes a value as one block-style document: two-space indentation,
// sequences at their parent key's indentation, keys in the value's order,
// texts plain unless that would read back differently (then double-quoted
// with escapes), "[]" and "{}" for empty containers, ending with a line
// break. Texts that are not valid UTF-8 have the bad bytes replaced by U+FFFD.
[[nodiscard]] Result<std::string> Write(const nlohmann::ordered_json& value);

// True when the text, written as a plain scalar, reads back as that same
// text (by this reader and by YAML 1.1 readers).
bool PlainIsSafe(std::string_view text);

// The YAML script global. The binding owns the argument-count checks
// ("YAML.parse requires at least 1 argument", "YAML.stringify requires at
// least 1 argument"); errors here are host errors with the final message
// ("YAML.parse error: ...", "YAML.stringify error: ...").
[[nodiscard]] Result<nlohmann::ordered_json> Parse(std::string_view text);
[[nodiscard]] Result<std::string> Stringify(const nlohmann::ordered_json& value);

}  // namespace quillmere::formats::yaml

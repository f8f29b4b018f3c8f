#pragma once
// tools.Ignore: reading an ignore file into named groups of lines and writing
// groups back as a tidy grouped ignore file. Also the few script-value rules
// (String(v), array-likes) that the format bindings share, applied to the
// JSON form the engine hands over.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::formats::tools {

struct ParseIgnoreResult {
  std::map<std::string, std::vector<std::string>> Groups;  // JSON "groups"
  std::vector<std::string> GroupOrder;                     // JSON "groupOrder"
};

// Reads a grouped ignore file: "# name" lines open (or resume) a group, an
// empty line ends it unless it directly follows the header, lines outside any
// group go to "Other", and everything inside the program's marked block
// ("# quillmere >>>" ... "# quillmere <<<") is dropped.
ParseIgnoreResult ParseIgnoreFile(std::string_view content);

// Writes the groups named in groupOrder first (in that order), then the other
// non-empty groups sorted by bytes; each group as "# name", its lines with
// exact repeats removed, and an empty line. Empty groups are left out. The
// result has surrounding white space removed, so it ends without a line feed.
std::string FormatIgnoreFile(const std::map<std::string, std::vector<std::string>>& groups,
                             const std::vector<std::string>& groupOrder);

// The script side of tools.Ignore, over the engine's JSON form of the
// arguments. The binding layer owns the argument-count checks:
//   parse() without arguments     -> TypeError kIgnoreParseArgsMessage
//   stringify() without arguments -> TypeError kIgnoreStringifyArgsMessage
// and passes a missing, undefined or null second argument of stringify as a
// JSON null. Errors of kind ErrorKind::InvalidArgument are to be thrown as
// TypeErrors with their message unchanged.
inline constexpr const char* kIgnoreParseArgsMessage = "parse requires 1 argument: content";
inline constexpr const char* kIgnoreStringifyArgsMessage =
    "stringify requires at least 1 argument: groups";

// {groups: {name: [lines]}, groupOrder: [names]}.
nlohmann::ordered_json IgnoreParse(std::string_view content);
[[nodiscard]] Result<std::string> IgnoreStringify(const nlohmann::ordered_json& groups,
                                                  const nlohmann::ordered_json& groupOrder);

// --- script-value rules shared by the bindings ---

// String(v) of the script value that converted to this JSON: null "null",
// numbers as the engine prints them, arrays joined with "," (null elements
// empty), objects "[object Object]".
std::string ScriptString(const nlohmann::ordered_json& v);

// A short type name of the value, as typeof would say it ("string",
// "number", "boolean", "object"; null reads "null").
std::string ScriptTypeName(const nlohmann::ordered_json& v);

// Length of an array-like value: an array's size, a string's length in
// UTF-16 units, or an object's "length" property through ToInteger (null
// counts as 0 when nullLengthIsZero, else as no length). nullopt when the
// value has no usable length. Negative lengths read as 0.
std::optional<long long> ArrayLikeLength(const nlohmann::ordered_json& v, bool nullLengthIsZero);

}  // namespace quillmere::formats::tools

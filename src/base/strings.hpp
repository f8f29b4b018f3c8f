#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::strings {

std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view needle);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Base-10 integer with an optional sign and nothing else; nullopt otherwise.
std::optional<long long> ParseInt(std::string_view s);
// "[a b c]": how a list reads in user-facing messages.
std::string BracketList(const std::vector<std::string>& items);
// Lower-case hexadecimal of raw bytes.
std::string Hex(std::string_view bytes);
// Hex into `out`, which has room for 2 * bytes.size() characters.
void HexInto(std::string_view bytes, char* out);
// The bytes that hexadecimal text spells, or nullopt for anything else.
std::optional<std::string> Unhex(std::string_view hex);
// Unhex into `out`, which has room for hex.size() / 2 bytes; false (with
// `out` partly written) for anything Unhex refuses.
bool UnhexInto(std::string_view hex, char* out);
// The word as POSIX sh reads it back: unchanged when it holds only
// characters that are never special to the shell, single-quoted otherwise.
std::string ShellQuote(std::string_view word);
// The backslash escape of a quoted string for one byte ("\\n" for a
// newline): quote, backslash, \n, \r, \t, and \b and \f when
// `backspaceAndFormFeed`; nullptr for any other byte.
const char* BackslashEscape(unsigned char c, bool backspaceAndFormFeed);

}  // namespace quillmere::strings

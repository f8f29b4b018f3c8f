#pragma once
// UTF-8 decoding with full validation, shared by every reader and writer
// that must tell text from stray bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::utf8 {

// U+FFFD, what an invalid byte becomes.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the sequence at s[i] into `cp` and returns its length, or 0 when
// the bytes there are not UTF-8: a stray or truncated sequence, an overlong
// form, a surrogate, or a code point above U+10FFFF.
size_t Decode(std::string_view s, size_t i, uint32_t& cp);

// `s` with every byte that does not start a valid sequence replaced by U+FFFD.
std::string Sanitize(std::string_view s);

// Code points in `s`; an invalid byte counts as one.
size_t CountCodePoints(std::string_view s);

// UTF-16 code units of `s`, as a script string's length counts them (an
// invalid byte is one U+FFFD).
size_t Utf16Length(std::string_view s);

}  // namespace quillmere::utf8

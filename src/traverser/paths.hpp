#pragma once
// Lexical path helpers for "/"-separated paths.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::traverser {

// The path of `target` relative to `base`, both cleaned first. Fails
// (nullopt) when one is absolute and the other is not, or when `base` would
// have to climb through "..". The result may begin with "..".
std::optional<std::string> Rel(std::string_view base, std::string_view target);

// Splits a relative path at "/"; "." (the root itself) gives no segment.
std::vector<std::string_view> SplitRel(std::string_view rel);

}  // namespace quillmere::traverser

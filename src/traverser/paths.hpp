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

// Rel for the paths of a listing, which are nearly always clean absolute
// paths below the root: then the result is a view into `target` and nothing
// is allocated; otherwise Rel's answer is kept in `buf` and viewed.
// `rootSlash` is the root followed by "/" ("/" for the root "/").
std::optional<std::string_view> RelFast(const std::string& root, const std::string& rootSlash,
                                        std::string_view target, std::string& buf);

// Splits a relative path at "/"; "." (the root itself) gives no segment.
std::vector<std::string_view> SplitRel(std::string_view rel);

}  // namespace quillmere::traverser

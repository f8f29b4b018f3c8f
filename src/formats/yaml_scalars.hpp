#pragma once
// The YAML reader's and writer's shared rules for plain scalars.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::formats::yaml {

// Deeper documents are refused: nobody writes them by hand, and every later
// step (conversion into the script, comparison, copying) recurses.
inline constexpr size_t kMaxDepth = 1000;

// The value of a plain scalar under YAML 1.2's core schema (see Read).
nlohmann::ordered_json ResolvePlain(std::string_view text);

}  // namespace quillmere::formats::yaml

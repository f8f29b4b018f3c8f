#pragma once
// Unified differences between two texts, as `install --dry-run` shows them.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::install {

// The unified diff ("--- a/x", "+++ b/x", "@@ … @@" hunks with three lines
// of context) turning `before` into `after`; a missing side (a created or a
// deleted file) reads as /dev/null. Empty when the texts are equal. A last
// line without a line break is marked as diff does.
std::string UnifiedDiff(const std::string& name, const std::optional<std::string>& before,
                        const std::optional<std::string>& after);

}  // namespace quillmere::install

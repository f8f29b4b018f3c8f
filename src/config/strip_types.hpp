#pragma once
// TypeScript -> JavaScript by removing type syntax, with a disk cache of
// results keyed by the transformer, its options and the source text.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::config {

// Strips the types of tsCode and turns module syntax into the classic
// script the loader runs, using the transform cache under the cache
// directory. Fails with "transform error: <first message>", located as
// "name:line:column" with the offending line when the position is known.
[[nodiscard]] Result<std::string> StripTypes(std::string_view tsCode, std::string_view name = {});

// The same with an explicit cache directory; empty disables the cache.
[[nodiscard]] Result<std::string> StripTypesCached(std::string_view tsCode,
                                                   const std::string& cacheDir,
                                                   std::string_view name = {});

// Where the transform of `tsCode` is cached below cacheDir (stored by
// state::WriteTransform): <cacheDir>/transforms/<sha256 of transformer
// hash + options + source>.js
std::string TransformCachePath(const std::string& cacheDir, std::string_view tsCode);

}  // namespace quillmere::config

#pragma once
// The bundled TypeScript transformer, run inside JavaScriptCore in a
// context of its own that is created on first use and kept for the process.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::engine {

// The embedded transformer bundle and the SHA-256 (hex) of its bytes.
std::string_view TransformerBundle();
std::string_view TransformerBundleSha256();

// Strips TypeScript syntax and rewrites module syntax into the classic
// script the loader runs (`export default f` sets the global getConfig),
// keeping line numbers. Fails with "transform error: <first message>",
// where the message is "name:line:column: text" plus the offending source
// line when the transformer knows the position.
[[nodiscard]] Result<std::string> TransformTypeScript(std::string_view source,
                                                      std::string_view name = {});

}  // namespace quillmere::engine

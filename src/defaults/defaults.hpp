#pragma once
// Texts built into the program; neither is read from disk at run time.
#include <string_view>

namespace quillmere::defaults {

// The built-in configuration script: plain JavaScript, the first layer of
// every configuration load. Running it defines the global function
// getConfig(config) (also stored as globalThis.getConfig).
std::string_view DefaultConfigScript();

// The TypeScript declarations for configuration scripts, printed as they are
// by `config types`. Ends with a line break.
std::string_view DefaultConfigDTS();

// The ready-made tool definitions: plain JavaScript that defines the global
// `presets` when run. Every engine runs it before any configuration script.
std::string_view PresetsScript();

}  // namespace quillmere::defaults

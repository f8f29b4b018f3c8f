#pragma once
// The script globals over the format and tool functions: YAML, TOML, INI,
// tools.Ignore and tools.Path. Internal to the engine (called while an
// engine is created); each function follows the host-function conventions
// of host.hpp.
#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace quillmere::engine {

// YAML and TOML (parse, stringify), then INI (parse, toRecord, stringify),
// as globals in that order.
void InstallFormatBindings(JSContextRef ctx);

// tools.Ignore (parse, stringify) on the global `tools`.
void InstallIgnoreTools(JSContextRef ctx);

// tools.Path (join, abs, rel) on the global `tools`; rel's default base is
// cwdPath, fixed here.
void InstallPathTools(JSContextRef ctx, std::string cwdPath);

}  // namespace quillmere::engine

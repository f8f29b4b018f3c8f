#pragma once
#include <string_view>

namespace quillmere::config {

// The built-in configuration script: the first layer of every load. It is
// plain JavaScript and defines getConfig(config).
std::string_view GetDefaultConfig();

}  // namespace quillmere::config

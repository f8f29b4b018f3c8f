#include "config/defaults.hpp"

namespace quillmere::config {

// A placeholder until the full built-in configuration is embedded here; it
// passes its input through.
std::string_view GetDefaultConfig() {
  return R"JS(// Built-in configuration layer.
function getConfig(config) {
  return { ...config };
}
globalThis.getConfig = getConfig;
)JS";
}

}  // namespace quillmere::config

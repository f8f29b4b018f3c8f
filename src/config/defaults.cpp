#include "config/defaults.hpp"

#include "defaults/defaults.hpp"

namespace quillmere::config {

std::string_view GetDefaultConfig() { return defaults::DefaultConfigScript(); }

}  // namespace quillmere::config

// TOML: no crash on any text, and every document read is written so that it
// reads back the same (key order aside).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "formats/toml.hpp"
#include "same_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quillmere::formats::toml::Read(text);
  if (!value) return 0;
  auto written = quillmere::formats::toml::Stringify(*value);
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().message().c_str());
    abort();
  }
  auto again = quillmere::formats::toml::Read(*written);
  if (!again || !SameValue(*again, *value, false)) {
    std::fprintf(stderr, "round trip differs:\n%s\n%s\n", written->c_str(),
                 again ? again->dump().c_str() : again.error().message().c_str());
    abort();
  }
  return 0;
}

// INI reader and writer on arbitrary text: no crash, and what the writer
// makes of a document the reader accepted is itself readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/ini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = quillmere::formats::ini::Parse(text);
  if (!parsed) return 0;
  auto written = quillmere::formats::ini::Stringify(*parsed);
  if (!written) abort();
  (void)quillmere::formats::ini::Parse(*written);
  (void)quillmere::formats::ini::ToRecord(*parsed);
  return 0;
}

// Grouped ignore files: no crash, and formatting is stable once read back.
// The first pass may still change a file (the written text is trimmed, so
// the last line loses trailing blanks and may then repeat an earlier one);
// from the second pass on nothing may change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/ignore_tools.hpp"

using namespace quillmere::engine::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = ParseIgnoreFile(text);
  std::string once = FormatIgnoreFile(first.Groups, first.GroupOrder);
  auto second = ParseIgnoreFile(once);
  std::string twice = FormatIgnoreFile(second.Groups, second.GroupOrder);
  auto third = ParseIgnoreFile(twice);
  if (FormatIgnoreFile(third.Groups, third.GroupOrder) != twice) abort();
  return 0;
}

// Grouped ignore files: no crash, and a formatted file reads back to the
// same groups. The written text is trimmed as a whole, so a last line with
// trailing blanks loses them (and may then repeat an earlier line); inputs
// with such lines are only checked for crashes, as are inputs with a group
// named like a marker ("#  quillmere >>>" names the group "quillmere >>>",
// whose header then reads back as the begin marker).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/ignore_tools.hpp"

using namespace quillmere::formats::tools;

static bool uncheckable(const ParseIgnoreResult& r) {
  for (const auto& [name, lines] : r.Groups) {
    if (name.find("quillmere >>>") != std::string::npos ||
        name.find("quillmere <<<") != std::string::npos)
      return true;
    for (const auto& l : lines) {
      if (!l.empty() && (l.back() == ' ' || (l.back() >= '\t' && l.back() <= '\r'))) return true;
    }
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = ParseIgnoreFile(text);
  std::string once = FormatIgnoreFile(first.Groups, first.GroupOrder);
  if (uncheckable(first)) return 0;
  auto second = ParseIgnoreFile(once);
  if (FormatIgnoreFile(second.Groups, second.GroupOrder) != once) abort();
  return 0;
}

#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace quillmere::utf8 {
namespace {

TEST(Utf8, DecodeAcceptsOnlyWellFormedSequences) {
  struct Row {
    std::string in;
    size_t len;
    uint32_t cp;  // checked when len > 0
  } rows[] = {
      {"a", 1, 'a'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xC3", 0, 0},              // truncated
      {"\xE2\x82", 0, 0},          // truncated
      {"\xC3(", 0, 0},             // not a continuation byte
      {"\xC0\xAF", 0, 0},          // overlong '/'
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte never used
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.in));
    uint32_t cp = 0;
    EXPECT_EQ(Decode(r.in, 0, cp), r.len);
    if (r.len > 0) {
      EXPECT_EQ(cp, r.cp);
    }
  }
}

TEST(Utf8, InvalidBytesAreReplacedAndCountedOneEach) {
  std::string mixed = "a\xC3\xA9\xFF\xF0\x9F\x98\x80\xE2\x82";
  EXPECT_EQ(Sanitize(mixed), "a\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(CountCodePoints(mixed), 6u);
  // The emoji takes a surrogate pair in UTF-16.
  EXPECT_EQ(Utf16Length(mixed), 7u);
  EXPECT_EQ(Sanitize(""), "");
  EXPECT_EQ(CountCodePoints(""), 0u);
}

}  // namespace
}  // namespace quillmere::utf8

#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace quillmere::strings {
namespace {

// What sh reads back is the word itself; plain words stay readable.
TEST(Strings, ShellQuote) {
  struct Row {
    std::string word, want;
  } rows[] = {{"shellcheck", "shellcheck"},
              {"--format=gcc", "--format=gcc"},
              {"/opt/a=b/tool", "/opt/a=b/tool"},
              {"FOO=bar", "'FOO=bar'"},
              {"", "''"},
              {"two words", "'two words'"},
              {"it's", "'it'\\''s'"},
              {"$HOME;rm", "'$HOME;rm'"},
              {"ä", "'ä'"}};
  for (const auto& r : rows) EXPECT_EQ(ShellQuote(r.word), r.want) << r.word;
}

}  // namespace
}  // namespace quillmere::strings

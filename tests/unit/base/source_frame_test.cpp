#include "base/source_frame.hpp"

#include <gtest/gtest.h>

namespace quillmere::source {
namespace {

TEST(SourceFrame, LinesAreCountedFromOne) {
  EXPECT_EQ(Line("a\nb\r\nc", 2), "b");
  EXPECT_EQ(Line("a\nb\r\nc", 3), "c");
  EXPECT_EQ(Line("a\n", 2), std::nullopt);
  EXPECT_EQ(Line("a", 0), std::nullopt);
}

TEST(SourceFrame, CaretSitsUnderTheColumn) {
  struct Row {
    const char* name;
    const char* text;
    int line, column;
    const char* want;
  } rows[] = {
      {"plain", "x\nlet a = ;", 2, 9, "f.ts:2:9: m\n  2 | let a = ;\n    |         ^"},
      {"tabs stay tabs", "\t\tx;", 1, 3, "f.ts:1:3: m\n  1 | \t\tx;\n    | \t\t^"},
      // A column counts UTF-16 units: "é" is one, the emoji two.
      {"non-ASCII", "\"é😀\" +;", 1, 7, "f.ts:1:7: m\n  1 | \"é😀\" +;\n    |      ^"},
      {"no column", "a\nb", 2, 0, "f.ts:2: m\n  2 | b"},
      {"line past the end", "a", 5, 1, "f.ts:5:1: m"},
      {"wide line number", "\n\n\n\n\n\n\n\n\nz", 10, 1, "f.ts:10:1: m\n  10 | z\n     | ^"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Located("f.ts", row.text, row.line, row.column, "m"), row.want);
  }
  EXPECT_EQ(Located("", "a", 1, 1, "m"), "1:1: m\n  1 | a\n    | ^");
}

}  // namespace
}  // namespace quillmere::source

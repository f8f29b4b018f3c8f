/*
 * Compares the complete unified diff text for pairs of old and new file contents, including
 * headers, hunk ranges and the marker for a missing final line break.
 */
#include "install/diff.hpp"

#include <gtest/gtest.h>

namespace quillmere::install {
namespace {

TEST(UnifiedDiff, HunksAsDiffWritesThem) {
  struct Row {
    const char* what;
    // nullopt is a file that does not exist and turns its header into /dev/null; an empty string
    // is an existing file without lines and keeps its name.
    std::optional<std::string> before, after;
    std::string want;
  } rows[] = {
      {"equal", "a\n", "a\n", ""},
      {"created", std::nullopt, "x\ny\n", "--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"deleted", "x\n", std::nullopt, "--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n"},
      {"emptied", "x\n", "", "--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n-x\n"},
      {"changed line keeps three lines of context", "1\n2\n3\n4\n5\n6\n7\n8\n",
       "1\n2\n3\n4\nfive\n6\n7\n8\n",
       "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"far apart changes make two hunks", "a\n1\n2\n3\n4\n5\n6\n7\n8\nb\n",
       "A\n1\n2\n3\n4\n5\n6\n7\n8\nB\n",
       "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -7,4 +7,4 @@\n 6\n 7\n "
       "8\n-b\n+B\n"},
      {"close changes share a hunk", "a\n1\n2\nb\n", "A\n1\n2\nB\n",
       "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n-b\n+B\n"},
      {"insertion in the middle", "a\nc\n", "a\nb\nc\n",
       "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n+b\n c\n"},
      {"missing final line break", "a", "a\n",
       "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(UnifiedDiff("f", row.before, row.after), row.want);
  }
}

}  // namespace
}  // namespace quillmere::install

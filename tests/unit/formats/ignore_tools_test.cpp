/*
 * Checks the reading and writing of ignore files whose lines are grouped under "# name" headers,
 * and the script-facing versions of both. Parsing gives a map of groups plus a list of their
 * order, and formatting takes the same two parts, so the one's result can be passed to the other.
 * The script-facing functions work on JSON values and follow JavaScript's loose idea of an array.
 */
#include "formats/ignore_tools.hpp"

#include <gtest/gtest.h>

namespace quillmere::formats::tools {
namespace {

using nlohmann::ordered_json;
using Groups = std::map<std::string, std::vector<std::string>>;

// An empty line after an entry ends the group, so in the first row node_modules/ falls into
// "Other". Text between the quillmere markers is left out, and the lines around it, x and y, join
// the same group. The markers may be indented and may carry more text after the arrows. Blanks
// within entries are kept, so "trail  " and "trail" are two entries.
TEST(ParseIgnoreFile, Groups) {
  struct Row {
    std::string content;
    Groups groups;
    // Group names by first appearance. The map sorts its keys by name and cannot hold this order
    // itself.
    std::vector<std::string> order;
  } rows[] = {
      {"# Build\ndist/\n\nnode_modules/\n",
       {{"Build", {"dist/"}}, {"Other", {"node_modules/"}}},
       {"Build", "Other"}},
      // One empty line right after a header keeps the group.
      {"# Build\n\ndist/\n", {{"Build", {"dist/"}}}, {"Build"}},
      // A lone "#" is dropped and does not end the group.
      {"# A\na\n#\nb\n", {{"A", {"a", "b"}}}, {"A"}},
      {"x\n# quillmere >>>\n# Gen\ngen/\n# quillmere <<<\ny\n", {{"Other", {"x", "y"}}}, {"Other"}},
      {"  # quillmere >>> managed\nhidden\n  # quillmere <<< end\n", {}, {}},
      // A start marker that never ends marks nothing: every user line stays.
      {"x\n# quillmere >>>\n# Secrets\n/credentials.json\n",
       {{"Other", {"x"}}, {"Secrets", {"/credentials.json"}}},
       {"Other", "Secrets"}},
      {"# A\n  lead\ntrail  \ntrail\n", {{"A", {"  lead", "trail  ", "trail"}}}, {"A"}},
      // A repeated header adds to the earlier group; a header without lines maps to an empty list.
      {"# A\na\n\n# B\n\n\n# A\nb\n# Empty\n",
       {{"A", {"a", "b"}}, {"B", {}}, {"Empty", {}}},
       {"A", "B", "Empty"}},
      {"", {}, {}},
      // Only the exact marker text counts; this header just names a group.
      {"#  quillmere >>>\nx\n", {{"quillmere >>>", {"x"}}}, {"quillmere >>>"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    auto r = ParseIgnoreFile(row.content);
    EXPECT_EQ(r.Groups, row.groups);
    EXPECT_EQ(r.GroupOrder, row.order);
  }
}

// Groups named in the order list come first, and the rest follow sorted by name. Names that are
// empty groups or unknown write nothing, while a name listed twice is written twice.
TEST(FormatIgnoreFile, OrderDedupAndEmptyGroups) {
  Groups g = {
      {"Testing", {"t"}}, {"Build", {"b"}}, {"Dependencies", {"d"}}, {"IDE", {"i"}}, {"Empty", {}}};
  EXPECT_EQ(FormatIgnoreFile({{"Testing", {"t"}}, {"Build", {"b"}}, {"Dependencies", {"d"}}}, {}),
            "# Build\nb\n\n# Dependencies\nd\n\n# Testing\nt");
  EXPECT_EQ(FormatIgnoreFile(g, {"Dependencies", "Build", "Empty", "Missing"}),
            "# Dependencies\nd\n\n# Build\nb\n\n# IDE\ni\n\n# Testing\nt");
  // Duplicates are compared before any trimming: "b" and "b " both survive, and the last one then
  // loses its blank to the trim of the whole text.
  EXPECT_EQ(FormatIgnoreFile({{"A", {"a", "b", "a", "b "}}}, {"A"}), "# A\na\nb\nb");
  EXPECT_EQ(FormatIgnoreFile({{"A", {"a"}}}, {"A", "A"}), "# A\na\n\n# A\na");
  EXPECT_EQ(FormatIgnoreFile({{"A", {}}}, {"A"}), "");
  // The whole text is trimmed: the very last line loses its trailing blanks.
  EXPECT_EQ(FormatIgnoreFile({{"A", {"x "}}, {"B", {"y "}}}, {}), "# A\nx \n\n# B\ny");
}

TEST(IgnoreRoundTrip, WellFormedGroupedFile) {
  const std::string file =
      "# Other\n*.log\n\n# Dependencies\nnode_modules/\n.pnpm-store/\n\n# Build\ndist/\n  spaced\n";
  auto r = ParseIgnoreFile(file);
  // The formatter trims the end of the text, so the final line break is added back for the
  // comparison. The indent of "  spaced" survives because only the ends of the whole text are
  // trimmed.
  EXPECT_EQ(FormatIgnoreFile(r.Groups, r.GroupOrder) + "\n", file);
}

TEST(IgnoreScript, ParseResultShape) {
  EXPECT_EQ(IgnoreParse("# B\nb\n\na\n").dump(),
            R"({"groups":{"B":["b"],"Other":["a"]},"groupOrder":["B","Other"]})");
}

// An object with a usable length counts as an array, even when the length is the text "2". Missing
// and null elements become empty lines, while a group that is null as a whole is skipped. With
// length 1e15 and one value at 5, the gaps before it are equal empty entries and shrink to a
// single one, giving "# A", an empty line and "x"; counting through every index would never
// finish. Groups given as an array are named by index, hence "# 0".
TEST(IgnoreScript, StringifyArgumentConversion) {
  struct Row {
    std::string groups;
    std::string order;
    std::string want;
  } rows[] = {
      {R"({"Testing":["t"],"Build":["b"],"Dependencies":["d"]})", "null",
       "# Build\nb\n\n# Dependencies\nd\n\n# Testing\nt"},
      {R"({"Testing":["t"],"Build":["b"],"Dependencies":["d"],"IDE":["i"]})",
       R"(["Dependencies","Build"])",
       "# Dependencies\nd\n\n# Build\nb\n\n# IDE\ni\n\n# Testing\nt"},
      {R"({"A":null,"B":[1,true,null,"x"]})", "null", "# B\n1\ntrue\n\nx"},
      {R"({"A":{"length":3,"0":"a","2":"c"}})", "null", "# A\na\n\nc"},
      {R"({"A":{"length":"2","1":"b"}})", "null", "# A\n\nb"},
      {R"({"A":{"length":1e15,"5":"x"}})", "null", "# A\n\nx"},
      {R"({"A":["a"],"B":["b"]})", R"({"length":2,"0":"B","1":"A"})", "# B\nb\n\n# A\na"},
      {R"([["zero"]])", "null", "# 0\nzero"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.groups + " " + row.order);
    auto r = IgnoreStringify(ordered_json::parse(row.groups), ordered_json::parse(row.order));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, row.want);
  }
}

// Without a usable length an object is refused as "object": a null length does not count, unlike
// the text "2" accepted above. The message names the offending group or argument and the type it
// got.
TEST(IgnoreScript, StringifyTypeErrors) {
  struct Row {
    std::string groups;
    std::string order;
    std::string want;
  } rows[] = {
      {"\"x\"", "null", "first argument must be an object"},
      {"null", "null", "first argument must be an object"},
      {R"({"Build":"dist/"})", "null", "group 'Build' must be an array, got string"},
      {R"({"Build":5})", "null", "group 'Build' must be an array, got number"},
      {R"({"Build":{"a":1}})", "null", "group 'Build' must be an array, got object"},
      {R"({"Build":{"length":null}})", "null", "group 'Build' must be an array, got object"},
      {R"({})", "\"Build\"", "second argument must be an array, got string"},
      {R"({})", R"({"x":1})", "second argument must be an array, got object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.groups + " " + row.order);
    auto r = IgnoreStringify(ordered_json::parse(row.groups), ordered_json::parse(row.order));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
    // The error kind matters as well as the text, as it marks the mistake as one in the caller's
    // argument.
    EXPECT_TRUE(r.error().Is(ErrorKind::InvalidArgument));
  }
}

}  // namespace
}  // namespace quillmere::formats::tools

/*
 * Checks a TOML writer and reader that exchange JSON values with the rest of the program. The
 * writer's tests fix the exact layout, including key order and the choice between table headers
 * and inline tables; the reader's tests fix how TOML types map to JSON and how errors name their
 * position. The last test runs the writer's output through the reader and compares the data,
 * without regard to key order.
 */
#include "formats/toml.hpp"

#include <gtest/gtest.h>

namespace quillmere::formats::toml {
namespace {

using nlohmann::ordered_json;

// Reports a failure with its message and returns empty text, so a loop over rows can go on to the
// next one.
std::string mustStringify(const ordered_json& v) {
  auto r = Stringify(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

ordered_json mustRead(const std::string& text) {
  auto r = Read(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : ordered_json();
}

// Plain values must come before the first header, since in TOML a key after a header belongs to
// that table. That is why version moves ahead of [owner], while z and a keep the order they were
// given in. Null members are dropped. An empty table still gets its header, as nothing else would
// show it exists. Objects in a mixed array are written inline with sorted keys, and 3.0 keeps its
// fraction so that it stays a float.
TEST(TomlStringify, TopLevelKeepsScriptOrderPairsBeforeTables) {
  struct Row {
    std::string value;
    std::string want;
  } rows[] = {
      {R"({"title": "x", "owner": {"name": "y"}, "version": 2})",
       "title = \"x\"\nversion = 2\n\n[owner]\nname = \"y\"\n"},
      {R"({"a": [{"x": 1}], "b": 2})", "b = 2\n\n[[a]]\nx = 1\n"},
      {R"({"z": 1, "a": 2, "t2": {}, "t1": {"k": 1}})", "z = 1\na = 2\n\n[t2]\n\n[t1]\nk = 1\n"},
      // Inside a table: plain keys first, then tables, each sorted by bytes.
      {R"({"t": {"b": {"x": 1}, "z": 1, "a": [{"q": 1}, {"q": 2}], "B": 2}})",
       "[t]\nB = 2\nz = 1\n\n[[t.a]]\nq = 1\n\n[[t.a]]\nq = 2\n\n[t.b]\nx = 1\n"},
      // A table holding only tables needs no header of its own.
      {R"({"a": {"b": {"c": 1}}})", "[a.b]\nc = 1\n"},
      {R"({"s": "q\"b\\n\n\t\u0001", "odd key": 1, "": 2, "f": 1.5, "g": 3.0, "e": 1e21, "neg": -0.25, "b": false})",
       "s = \"q\\\"b\\\\n\\n\\t\\u0001\"\n\"odd key\" = 1\n\"\" = 2\nf = 1.5\ng = 3.0\ne = "
       "1e+21\nneg = -0.25\nb = false\n"},
      {R"({"arr": [1, "two", [3], {"in": "line", "a": 1}], "empty": []})",
       "arr = [1, \"two\", [3], {a = 1, in = \"line\"}]\nempty = []\n"},
      {R"({"gone": null, "t": {"gone": null, "k": 1}})", "[t]\nk = 1\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(mustStringify(ordered_json::parse(row.value)), row.want);
  }
}

// Null is an error inside an array, though a null member of a table is simply left out. TOML
// integers are signed 64-bit numbers, so 18446744073709551615 does not fit above the limit of
// 9223372036854775807. The message names the top-level key, as a table or an item, even when the
// fault lies deeper.
TEST(TomlStringify, Failures) {
  struct Row {
    ordered_json value;
    std::string want;
  } rows[] = {
      {nullptr, "TOML.stringify error: a TOML document must be a table, got null"},
      {ordered_json::array({1}),
       "TOML.stringify error: a TOML document must be a table, got an array"},
      {ordered_json::parse(R"({"a": [1, null]})"),
       "TOML.stringify error: failed to marshal TOML item a: cannot write null inside an array"},
      {ordered_json::parse(R"({"t": {"a": [null]}})"),
       "TOML.stringify error: failed to marshal TOML table t: cannot write null inside an array"},
      {ordered_json{{"big", 18446744073709551615ULL}},
       "TOML.stringify error: failed to marshal TOML item big: integer 18446744073709551615 is out "
       "of TOML's range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.dump());
    auto r = Stringify(row.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
  }
}

// JSON has no date type, so dates and times come back as strings in the form they were written,
// with their offset and fraction. Numbers become plain values: 0x10 gives 16 and 6.5e-1 gives
// 0.65.
TEST(TomlParse, ValuesAndDatesAsText) {
  auto v = mustRead(
      "title = \"x\"\nn = 0x10\nf = 6.5e-1\nb = true\n"
      "odt = 1979-05-27T07:32:00Z\noff = 1979-05-27T00:32:00.999-07:00\nldt = 1979-05-27T07:32:00\n"
      "ld = 1979-05-27\nlt = 07:32:00.5\n[owner]\nname = \"y\"\n[[p]]\nq = 1\n[[p]]\nq = [1, "
      "\"a\"]\n");
  EXPECT_EQ(v["title"], "x");
  EXPECT_EQ(v["n"], 16);
  EXPECT_EQ(v["f"], 0.65);
  EXPECT_EQ(v["b"], true);
  EXPECT_EQ(v["odt"], "1979-05-27T07:32:00Z");
  EXPECT_EQ(v["off"], "1979-05-27T00:32:00.999-07:00");
  EXPECT_EQ(v["ldt"], "1979-05-27T07:32:00");
  EXPECT_EQ(v["ld"], "1979-05-27");
  EXPECT_EQ(v["lt"], "07:32:00.5");
  EXPECT_EQ(v["owner"], ordered_json::parse(R"({"name":"y"})"));
  EXPECT_EQ(v["p"], ordered_json::parse(R"([{"q":1},{"q":[1,"a"]}])"));
  // An empty document is an empty object, not null.
  EXPECT_EQ(mustRead(""), ordered_json::object());
}

TEST(TomlParse, ErrorsCarryThePosition) {
  auto r = Parse("a = 1\nb = \n");
  ASSERT_FALSE(r);
  // rfind with position 0 can match at the start only, so this is a prefix test. The column and
  // the text after it come later in the message and are left open.
  EXPECT_EQ(r.error().message().rfind("TOML.parse error: line 2, column ", 0), 0u)
      << r.error().message();
  // Defining a key twice is an error in TOML; the later value does not win as it does in the INI
  // reader.
  ASSERT_FALSE(Parse("a = 1\na = 2\n"));
}

// Found by fuzzing: toml++ 3.3 runs into an unreachable branch of its
// whitespace table for these characters; the parse must still just fail.
TEST(TomlParse, NonAsciiWhereWhitespaceMayStandFails) {
  // The stray character follows a date, a number, a boolean and a string, and once opens the line,
  // so the places where the parser looks for white space are each tried.
  for (const char* text : {"dob = 1979-05-2\xC7\xBC\n", "a = 1 \xC2\xA1\n", "\xC2\xA1 = 1\n",
                           "a = true\xE2\xB5\xB0\n", "a = \"x\"\xEF\xB9\x80\n"}) {
    SCOPED_TRACE(text);
    auto r = Parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("TOML.parse error: line 1, column ", 0), 0u);
  }
}

TEST(TomlStringify, RoundTrips) {
  // None of these values holds a null, which the writer would drop or refuse. They cover nested
  // arrays of tables, keys that need quotes, control and non-ASCII characters, inline tables and
  // empty tables.
  const char* values[] = {
      R"({"a": 1, "b": {"c": [1, 2], "d": {"e": "f", "g": [{"h": 1}, {"h": 2, "i": {"j": true}}]}}, "k": -1.5})",
      R"({"weird keys": {"a.b": {"\"q\"": "x"}, "ü": 1}, "s": "line\nnext\u007f\u00e9"})",
      R"({"mixed": [[1, 2], ["a"], [], [{"x": 1}]], "inline": [{"a": {"b": 1}}, 2]})",
      R"({"t": {}, "u": {"v": {}}})",
  };
  for (const char* text : values) {
    // Both sides of the comparison below go through nlohmann::json, which sorts object keys;
    // ordered_json would report a mere change of order as a difference.
    auto v = ordered_json::parse(text);
    std::string out = mustStringify(v);
    SCOPED_TRACE(out);
    // Parsed key order is not the written one; compare as plain JSON.
    EXPECT_EQ(nlohmann::json::parse(mustRead(out).dump()), nlohmann::json::parse(v.dump()));
  }
}

}  // namespace
}  // namespace quillmere::formats::toml

/*
 * Checks the YAML reader and writer against literal expectations and against each other. Two
 * helpers unwrap the Result of Read and Write so that a case can compare plain values or text,
 * while cases about refusals call Read or Parse directly and look at the error message. Values
 * travel as ordered_json, which keeps keys in insertion order, so the writer cases can state their
 * exact output. Several cases feed written text back to the reader and compare it with the
 * starting value, so a change in how one side treats a scalar usually needs a matching change in
 * the other.
 */
#include "formats/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::formats::yaml {
namespace {

using nlohmann::ordered_json;

// Uses EXPECT because ASSERT returns without a value and so compiles in void functions only. After
// a failed read the test goes on with null, and where null is the expected value the EXPECT here
// is the one check that notices.
ordered_json mustRead(const std::string& text) {
  auto r = Read(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : ordered_json();
}

std::string mustWrite(const ordered_json& v) {
  auto r = Write(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

TEST(YamlRead, PlainScalarsResolveByTheCoreSchema) {
  // The expected value fixes both number and type. 017 is octal, 1*8+7 = 15, but 08 has no octal
  // reading and becomes the float 8.0. 99999999999999999999 is above the unsigned 64-bit maximum
  // of 18446744073709551615 and becomes a double, while 1e400 is too large even for a double and
  // stays text.
  struct Row {
    std::string text;
    ordered_json want;
  } rows[] = {
      {"true", true},
      {"False", false},
      {"TRUE", true},
      {"yes", "yes"},
      {"on", "on"},
      {"null", nullptr},
      {"~", nullptr},
      {"", nullptr},
      {"NULL", nullptr},
      {"12", 12},
      {"-12", -12},
      {"+12", 12},
      {"0x1F", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"08", 8.0},
      {"1.5", 1.5},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1.", 1.0},
      {"1e400", "1e400"},
      {"2001-12-14", "2001-12-14"},
      {"12:30", "12:30"},
      {"0x", "0x"},
      {"1.2.3", "1.2.3"},
      {"18446744073709551615", ordered_json(18446744073709551615ULL)},
      {"99999999999999999999", 1e20},
      {"abc", "abc"},
      {"<<", "<<"},
      {"-x", "-x"},
      {"._5", "._5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // An empty row text gives the document "v: " with nothing after the colon, which is how the
    // null for a missing value is reached.
    ordered_json got = mustRead("v: " + row.text + "\n")["v"];
    EXPECT_EQ(got, row.want);
    // Numbers of different JSON types compare equal when their values match, so 8 == 8.0 would
    // pass above. The type check keeps integer, unsigned and float results apart.
    EXPECT_EQ(got.type(), row.want.type());
  }
  EXPECT_TRUE(std::isinf(mustRead("v: -.inf")["v"].get<double>()));
  // NaN is unequal to itself, so it cannot be a row in the table.
  EXPECT_TRUE(std::isnan(mustRead("v: .NaN")["v"].get<double>()));
}

TEST(YamlRead, QuotedBlockAndTaggedScalars) {
  auto v =
      mustRead("a: 'true'\nb: \"1\"\nc: |\n  x\n  y\nd: !!str 12\ne: !!int \"12\"\nf: !custom 3\n");
  // Quotes keep true and 1 as text, and !!str does the same for a bare 12. In the other direction
  // !!int turns the quoted "12" into a number. The unknown tag !custom has no effect, so 3 still
  // resolves to an integer.
  EXPECT_EQ(v, ordered_json::parse(R"({"a":"true","b":"1","c":"x\ny\n","d":"12","e":12,"f":3})"));
  auto bad = Read("a: !!int abc\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("!!int"), std::string::npos);
}

TEST(YamlRead, DocumentsAliasesAndMerges) {
  EXPECT_EQ(mustRead(""), nullptr);
  EXPECT_EQ(mustRead("# only a comment\n"), nullptr);
  // With several documents in the text, the first one is the result and the second is dropped
  // without an error.
  EXPECT_EQ(mustRead("a: 1\n---\nb: 2\n"), ordered_json::parse(R"({"a":1})"));
  EXPECT_EQ(mustRead("- 1\n- [2, 3]\n"), ordered_json::parse("[1,[2,3]]"));
  EXPECT_EQ(mustRead("base: &b {x: 1, y: 2}\nuse: *b\n"),
            ordered_json::parse(R"({"base":{"x":1,"y":2},"use":{"x":1,"y":2}})"));
  auto merged = mustRead("a: &a {x: 1, y: 2}\nb: &b {y: 3, z: 4}\nc:\n  <<: [*a, *b]\n  x: 9\n");
  // A mapping's own key beats a merged one, and earlier entries of the merge list beat later ones:
  // x is 9 rather than 1, y is 2 from *a rather than 3 from *b, and z is 4 because *b alone has
  // it.
  EXPECT_EQ(merged["c"], ordered_json::parse(R"({"x":9,"y":2,"z":4})"));
  // JSON keys are strings, so scalar keys are turned into text; ~ arrives as "null", its resolved
  // value, not as it was spelled.
  EXPECT_EQ(mustRead("1: a\ntrue: b\n~: c\n"),
            ordered_json::parse(R"({"1":"a","true":"b","null":"c"})"));
}

TEST(YamlRead, Errors) {
  struct Row {
    std::string text;
    std::string want;
  } rows[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: 1\na: 2\n", "yaml: line 2: mapping key \"a\" already defined"},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"a: &x [*x]\n", "yaml: line 1: anchor 'x' value contains itself"},
      {"? [1, 2]\n: x\n", "yaml: line 1: invalid map key: a mapping key must be a scalar"},
      {"a:\n  <<: 5\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = Read(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
  }
  auto p = Parse("a: b: c\n");
  ASSERT_FALSE(p);
  // rfind with position 0 can match at the start alone, so this is a prefix test. Parse puts its
  // own words in front of the reader's message.
  EXPECT_EQ(p.error().message().rfind("YAML.parse error: yaml: line 1: ", 0), 0u);
}

TEST(YamlRead, RefusesAliasBombsAndDeepNesting) {
  // Nine levels of ten aliases each: a billion nodes once expanded.
  std::string bomb =
      "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n"
      "a1: &a1 [*a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0]\n"
      "a2: &a2 [*a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1]\n"
      "a3: &a3 [*a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2]\n"
      "a4: &a4 [*a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3]\n"
      "a5: &a5 [*a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4]\n"
      "a6: &a6 [*a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5]\n"
      "a7: &a7 [*a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6]\n"
      "a8: &a8 [*a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7]\n";
  auto r = Read(bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
  // The brackets balance, so depth is the sole ground for refusing this text. Without a limit, a
  // reader that recurses per level could run out of stack.
  auto deep = Read(std::string(5000, '[') + std::string(5000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("nested too deeply"), std::string::npos);
}

TEST(YamlWrite, BlockLayoutInValueOrder) {
  auto v = ordered_json::parse(
      R"({"b": 1, "a": {"d": 2, "c": 3}, "list": ["x", {"k": 1, "j": [1, 2]}, [1, 2]],
                                   "empty": [], "none": {}, "n": null, "t": true, "f": 1.5})");
  // Lists under a key start at the key's own column, and the first item of a nested collection
  // shares the line of its dash. Empty collections use the flow forms [] and {}, since block style
  // has no way to show them.
  EXPECT_EQ(mustWrite(v),
            "b: 1\n"
            "a:\n"
            "  d: 2\n"
            "  c: 3\n"
            "list:\n"
            "- x\n"
            "- k: 1\n"
            "  j:\n"
            "  - 1\n"
            "  - 2\n"
            "- - 1\n"
            "  - 2\n"
            "empty: []\n"
            "none: {}\n"
            "\"n\": null\n"  // "n" reads as false in YAML 1.1
            "t: true\n"
            "f: 1.5\n");
  EXPECT_EQ(mustWrite(ordered_json::object()), "{}\n");
  EXPECT_EQ(mustWrite(ordered_json::array()), "[]\n");
  EXPECT_EQ(mustWrite(nullptr), "null\n");
  EXPECT_EQ(mustWrite("plain"), "plain\n");
  EXPECT_EQ(mustWrite("true"), "\"true\"\n");
}

TEST(YamlWrite, QuotesTextsThatWouldReadBackDifferently) {
  struct Row {
    std::string text;
    // Whether the text may stand without quotes. The writer is stricter than this reader needs:
    // yes, 12:30 and << read back as text here, yet they are quoted.
    bool plain;
  } rows[] = {
      {"hello world", true}, {"--fix", true},  {"http://x:80/a#b", true},
      {"a,b", true},         {"üñí", true},    {"-x", true},
      {"a'b\"c", true},      {"true", false},  {"1.5", false},
      {"null", false},       {"", false},      {"~", false},
      {"yes", false},        {"Off", false},   {"2024-01-02", false},
      {"12:30", false},      {" lead", false}, {"trail ", false},
      {"a: b", false},       {"a #b", false},  {"key:", false},
      {"- x", false},        {"-", false},     {"#c", false},
      {"*x", false},         {"&x", false},    {"!x", false},
      {"|", false},          {">", false},     {"'q'", false},
      {"\"q\"", false},      {"%x", false},    {"@x", false},
      {"`x", false},         {"[x", false},    {"{x", false},
      {"?x", false},         {":x", false},    {"---", false},
      {"...x", false},       {"a\nb", false},  {"a\tb", false},
      {"0x10", false},       {"1_0", false},   {"<<", false},
      {".inf", false},       {"+1", false},    {"\xC2\x85", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(PlainIsSafe(row.text), row.plain);
    std::string out = mustWrite(ordered_json{{"k", row.text}});
    // Tests the start of the output: a plain row must follow "k: " unchanged, any other must open
    // with a double quote there.
    EXPECT_EQ(out.rfind(row.plain ? "k: " + row.text : "k: \"", 0), 0u) << out;
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(mustRead(out), (ordered_json{{"k", row.text}})) << out;
  }
  EXPECT_EQ(mustWrite(ordered_json{{"k", "a\nb\tc"}}), "k: \"a\\nb\\tc\"\n");
  EXPECT_EQ(mustWrite(ordered_json{{"a b: c", 1}}), "\"a b: c\": 1\n");
}

TEST(YamlWrite, RoundTripsValues) {
  ordered_json values[] = {
      ordered_json::parse(
          R"({"name": "x", "nested": {"list": [1, -2, 3.25, "4", true, null, [], {}],
                               "multi": "line one\nline two\n", "quote": "say \"hi\"", "back": "a\\b"}})"),
      ordered_json::parse(
          R"([{"a": [[[]]]}, "", " ", "- dash", "#", "a: b # c", "\u00e9\u4e2d\ud83d\ude00"])"),
      ordered_json::parse(
          R"({"": "", "1": 1, "true": true, "0.5": 0.5, "1e21": 1e21, "small": 1e-7})"),
      ordered_json{{std::string(200, 'k'), "long key"}, {"k\nline", 1}},
  };
  for (const auto& v : values) {
    std::string out = mustWrite(v);
    SCOPED_TRACE(out);
    // ordered_json compares objects as sequences, so this also fails when keys come back in
    // another order.
    EXPECT_EQ(mustRead(out), v);
  }
}

TEST(YamlWrite, SharedValuesAreWrittenInFullAtEachPlace) {
  ordered_json shared = {{"k", 1}};
  // Building the object copies the value into both places, so the output has no anchor or alias.
  EXPECT_EQ(mustWrite(ordered_json{{"a", shared}, {"b", shared}}), "a:\n  k: 1\nb:\n  k: 1\n");
}

TEST(YamlWrite, NumbersReadBackAsTheSameNumber) {
  // Found by fuzzing: 1e1 reads as the float 10, which is written "10" and
  // reads back as the same number; -0 keeps its sign.
  EXPECT_EQ(mustWrite(mustRead("1e1")), "10\n");
  // Holds although one side is a float and the other an integer, because JSON numbers compare by
  // value.
  EXPECT_EQ(mustRead("1e1"), mustRead("10"));
  EXPECT_EQ(mustWrite(-0.0), "-0.0\n");
  // -0.0 == 0.0 is true, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(mustRead(mustWrite(-0.0)).get<double>()));
  EXPECT_EQ(mustWrite(ordered_json::array({0.1, 1e21, 1e-7, 123456789.125})),
            "- 0.1\n- 1e+21\n- 1e-7\n- 123456789.125\n");
}

TEST(YamlWrite, ReplacesInvalidUtf8) {
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, three bytes long, and the text still
  // needs no quotes.
  EXPECT_EQ(mustWrite(ordered_json{{"k", std::string("a\xFFz")}}), "k: a\xEF\xBF\xBDz\n");
}

TEST(YamlScript, Messages) {
  EXPECT_EQ(*Stringify(ordered_json{{"a", 1}}), "a: 1\n");
  auto p = Parse("[1, 2");
  ASSERT_FALSE(p);
  // The prefix stops before the line number, so the test does not depend on where an unclosed list
  // is reported.
  EXPECT_EQ(p.error().message().rfind("YAML.parse error: yaml: line ", 0), 0u);
}

}  // namespace
}  // namespace quillmere::formats::yaml

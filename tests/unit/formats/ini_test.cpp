/*
 * Checks an INI reader and writer whose shared form is a JSON list of sections, each with a name
 * and a properties object. The reader turns values into strings, and the writer accepts looser
 * script values and converts them to text. A third function folds the section list into one object
 * keyed by section name. The round-trip test ties reader and writer together by expecting a
 * well-formed file back byte for byte.
 */
#include "formats/ini.hpp"

#include <gtest/gtest.h>

namespace quillmere::formats::ini {
namespace {

using nlohmann::ordered_json;

// A failed parse is reported here with its message and gives null JSON, so the caller goes on
// without touching a missing value.
ordered_json mustParse(const std::string& text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : ordered_json();
}

// Like mustParse, reports the error and goes on, with an empty string as the result.
std::string mustStringify(const ordered_json& v) {
  auto r = Stringify(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// The DEFAULT section stands first even when it is empty, and names and keys are case-sensitive.
// Both "=" and ":" separate key from value, and a leading byte order mark is skipped. Blanks
// inside the brackets belong to the section name.
TEST(IniParse, ReaderDefaults) {
  struct Row {
    // Double quotes do not protect a comment sign: in "quoted # not" the value is cut at the "#",
    // and the opening quote left without a partner stays. Backticks do protect it, so `x # y`
    // survives whole. Quotes around a value are removed unless the same quote occurs inside, as in
    // "x"y". A semicolon starts a comment even without a blank before it, so f;g gives f. A
    // backslash at the line end joins the next line without its indent: "one " + "two" + "three"
    // gives "one twothree".
    std::string text;
    std::string want;  // JSON of the section list
  } rows[] = {
      {"", R"([{"name":"DEFAULT","properties":{}}])"},
      {"root = true\n[*]\ncharset = utf-8\n",
       R"([{"name":"DEFAULT","properties":{"root":"true"}},{"name":"*","properties":{"charset":"utf-8"}}])"},
      // A repeated header continues the section; a repeated key takes the later value in its place.
      {"[*.py]\na = 1\nb = 2\n[x]\n[*.py]\na = 3\nc = 4\n",
       R"([{"name":"DEFAULT","properties":{}},{"name":"*.py","properties":{"a":"3","b":"2","c":"4"}},{"name":"x","properties":{}}])"},
      {"[DEFAULT]\nk = v\n", R"([{"name":"DEFAULT","properties":{"k":"v"}}])"},
      {"[S]\nK = 1\nk = 2\n[s]\n",
       R"([{"name":"DEFAULT","properties":{}},{"name":"S","properties":{"K":"1","k":"2"}},{"name":"s","properties":{}}])"},
      {"\xEF\xBB\xBF# comment\n; other\n  a : b  \n\tc=d # note\ne = f;g\n",
       R"([{"name":"DEFAULT","properties":{"a":"b","c":"d","e":"f"}}])"},
      {"a = \"quoted # not\"\nb = 'single'\nc = \"x\"y\"\nd = \" padded \"\n",
       R"([{"name":"DEFAULT","properties":{"a":"\"quoted","b":"single","c":"\"x\"y\"","d":" padded "}}])"},
      {"a = `x # y`\nb = \"\"\"one\ntwo\"\"\"\nc = `multi\nline`\n`k=1` = v\n\"\"\"k`2\"\"\" = w\n",
       R"([{"name":"DEFAULT","properties":{"a":"x # y","b":"one\ntwo","c":"multi\nline","k=1":"v","k`2":"w"}}])"},
      {"a = one \\\n  two\\\n  three\nb = end\\\n\nc = 1\n",
       R"([{"name":"DEFAULT","properties":{"a":"one twothree","b":"end","c":"1"}}])"},
      {"a =\nb = \n[sec] ; comment\nc = x\r\n",
       R"([{"name":"DEFAULT","properties":{"a":"","b":""}},{"name":"sec","properties":{"c":"x"}}])"},
      {"[ spaced ]\nk = v",
       R"([{"name":"DEFAULT","properties":{}},{"name":" spaced ","properties":{"k":"v"}}])"},
      // Unicode white space around keys and values is trimmed; a dash
      // (U+2010) beside it is not white space.
      {"\xC2\xA0k\xE3\x80\x80=\xE2\x80\x8A\xE2\x80\x90v\xE2\x80\xAF\n",
       R"([{"name":"DEFAULT","properties":{"k":"\u2010v"}}])"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // ordered_json keeps its keys in a sequence and compares them in order, so a key in the wrong
    // place fails the row too.
    EXPECT_EQ(mustParse(row.text), ordered_json::parse(row.want));
  }
}

// A line starting with "=" has no key at all, whereas `` is a quoted key that turns out empty;
// they fail with different messages. A backtick value may span lines, so without its closing quote
// the reader runs on to the end of the input, and the message shows where the value began.
TEST(IniParse, Errors) {
  struct Row {
    std::string text;
    std::string want;
  } rows[] = {
      {"[a]\njunk line\n", "INI.parse error: key-value delimiter not found: junk line"},
      {"[a\n", "INI.parse error: unclosed section: [a"},
      {"[]\n", "INI.parse error: empty section name"},
      {"= x\n", "INI.parse error: empty key name: = x"},
      {"`` = x\n", "INI.parse error: error creating new key: empty key name"},
      {"`a = x\n", "INI.parse error: missing closing key quote: `a = x"},
      {"a = `open\nno close\n",
       "INI.parse error: missing closing key quote from \"`open\\n\" to \"\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = Parse(row.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
  }
}

// Equals signs are aligned to the longest key of the section: trim_trailing_whitespace has 24
// characters and charset 7, so charset gets 17 blanks of padding. Quotes added to a key count
// towards its width: `a=b` takes 5 and the triple-quoted c`d takes 9, so e is padded by 8. DEFAULT
// is written without a header, and an empty line separates sections.
TEST(IniStringify, Layout) {
  struct Row {
    // The list may be an object with a length, which is read by index; a null length counts as an
    // empty list. A plain string is accepted and writes nothing.
    std::string sections;
    std::string want;
  } rows[] = {
      {R"([{"name":"*","properties":{"charset":"utf-8","trim_trailing_whitespace":"true"}}])",
       "[*]\ncharset                  = utf-8\ntrim_trailing_whitespace = true\n"},
      {R"([{"name":"DEFAULT","properties":{"root":"true"}},{"name":"*","properties":{"a":"1"}}])",
       "root = true\n\n[*]\na = 1\n"},
      {R"([{"name":"a","properties":{}},{"name":"b","properties":{"k":"v"}}])",
       "[a]\n\n[b]\nk = v\n"},
      {R"([{"name":"DEFAULT","properties":{}}])", ""},
      // Quoting of values: line break or backtick, then # or ;, then surrounding blanks.
      {R"([{"name":"q","properties":{"a":"x#y","b":"x;y","c":" pad","d":"l1\nl2","e":"tick`#","f":"plain \"q\""}}])",
       "[q]\na = `x#y`\nb = `x;y`\nc = \" pad\"\nd = \"\"\"l1\nl2\"\"\"\ne = \"\"\"tick`#\"\"\"\nf "
       "= plain \"q\"\n"},
      // Keys with a quote or separator take backticks (2 more), with a backtick three quotes (6
      // more).
      {R"([{"name":"k","properties":{"a=b":"1","c`d":"2","e":"3"}}])",
       "[k]\n`a=b`     = 1\n\"\"\"c`d\"\"\" = 2\ne         = 3\n"},
      // Sections merge by name; later keys overwrite in place; values go through String().
      {R"([{"name":"s","properties":{"a":1,"b":true}},{"name":"s","properties":{"a":null,"c":[1,[2,3]],"d":{"x":1},"e":1.5}}])",
       "[s]\na = null\nb = true\nc = 1,2,3\nd = [object Object]\ne = 1.5\n"},
      // Entries without both fields, and strings, contribute nothing.
      {R"([{"name":"x"},{"properties":{"a":"1"}},"str",5,[1]])", ""},
      {R"("x")", ""},
      {R"({"length":1,"0":{"name":"a","properties":{"k":"v"}}})", "[a]\nk = v\n"},
      {R"({"length":null})", ""},
      {R"([{"name":7,"properties":{"k":"v"}}])", "[7]\nk = v\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sections);
    EXPECT_EQ(mustStringify(ordered_json::parse(row.sections)), row.want);
  }
}

// Null elements fail, and so does a gap in an array-like object: with length 2 and only index 0
// given, index 1 is missing.
TEST(IniStringify, Errors) {
  struct Row {
    std::string sections;
    std::string want;
    // True when the argument has the wrong shape. An empty section name or key is a fault in the
    // content and must not carry the InvalidArgument kind.
    bool typeError;
  } rows[] = {
      {"5", "INI.stringify argument must be an array", true},
      {"null", "INI.stringify argument must be an array", true},
      {R"({"a":1})", "INI.stringify argument must be an array", true},
      {"[null]", "cannot convert undefined or null to object", true},
      {R"({"length":2,"0":{"name":"a","properties":{}}})",
       "cannot convert undefined or null to object", true},
      {R"([{"name":"","properties":{}}])", "INI.stringify error: empty section name", false},
      {R"([{"name":"a","properties":{"":"x"}}])",
       "INI.stringify error: error creating new key: empty key name", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sections);
    auto r = Stringify(ordered_json::parse(row.sections));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
    EXPECT_EQ(r.error().Is(ErrorKind::InvalidArgument), row.typeError);
  }
}

// The second b overwrites x in place and adds z, and b stays ahead of a because it appeared first.
// Unlike in the writer, values keep their JSON type, so 3 and [1] are not turned into text. The
// entry c has no properties and is left out.
TEST(IniToRecord, MergesByNameKeepingValues) {
  auto r = ToRecord(ordered_json::parse(
      R"([{"name":"b","properties":{"x":1}},{"name":"a","properties":{"y":"2"}},{"name":"b","properties":{"x":3,"z":[1]}},{"name":"c"}])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"b":{"x":3,"z":[1]},"a":{"y":"2"}})");
  // As in Stringify, a string passes as a list without usable sections, while a number is refused.
  EXPECT_EQ(ToRecord(ordered_json("x"))->dump(), "{}");
  auto bad = ToRecord(ordered_json(5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "INI.toRecord argument must be an array");
  EXPECT_TRUE(bad.error().Is(ErrorKind::InvalidArgument));
}

// Holds for files already in the writer's layout: aligned keys, an empty line between sections and
// quotes just where the writer puts them. The second file has no leading keys, so the empty
// DEFAULT section the reader adds must write nothing.
TEST(IniRoundTrip, StringifyOfParseGivesTheWellFormedFileBack) {
  const char* files[] = {
      "root = true\n\n[*]\ncharset                  = utf-8\ntrim_trailing_whitespace = "
      "true\n\n[*.md]\nx = `a#b`\n",
      "[a]\nk     = \" v \"\nm     = \"\"\"line1\nline2\"\"\"\n`k:1` = x\n\n[b]\n\n[c]\nz = 1\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(mustStringify(mustParse(file)), file);
  }
}

}  // namespace
}  // namespace quillmere::formats::ini

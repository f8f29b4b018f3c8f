#include "base/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmere::json {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriter, IndentKeyOrderAndEmptyContainers) {
  ordered_json v = ordered_json::object();
  v["zeta"] = 1;
  v["alpha"] = ordered_json::array({true, nullptr, "x"});
  v["empty"] = ordered_json::object();
  v["list"] = ordered_json::array();
  EXPECT_EQ(Write(v),
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null,\n    \"x\"\n  ],\n  "
            "\"empty\": {},\n  \"list\": []\n}");
  EXPECT_EQ(Write(v, {.indent = 0, .sortKeys = true}),
            "{\"alpha\":[true,null,\"x\"],\"empty\":{},\"list\":[],\"zeta\":1}");
}

TEST(JsonWriter, Escapes) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x93\x8a", "\"caf\xc3\xa9 \xf0\x9f\x93\x8a\""},
      {"bad\xff", R"("bad\ufffd")"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.in);
    std::string s;
    AppendString(s, r.in);
    EXPECT_EQ(s, r.out);
  }
  std::string plain;
  AppendString(plain, "<&>", false);
  EXPECT_EQ(plain, "\"<&>\"");
}

TEST(JsonWriter, Numbers) {
  EXPECT_EQ(FormatDouble(1.0), "1");
  EXPECT_EQ(FormatDouble(1.5), "1.5");
  EXPECT_EQ(FormatDouble(0.1), "0.1");
  EXPECT_EQ(FormatDouble(1e21), "1e+21");
  EXPECT_EQ(FormatDouble(1e-7), "1e-7");
  EXPECT_EQ(Write(ordered_json(-42)), "-42");
  EXPECT_EQ(Write(ordered_json(18446744073709551615ull)), "18446744073709551615");
}

}  // namespace
}  // namespace quillmere::json

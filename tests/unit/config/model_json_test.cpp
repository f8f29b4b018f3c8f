/*
 * Checks the JSON form of the config model in both directions: ToJSON, EncodeCompact and
 * EncodeShow write it, and ConfigFromJSON reads it. The writing tests compare mostly whole
 * strings, so field order, omitted fields and escapes are part of what they fix. The reading tests
 * cover defaults for missing fields and the path named in an error. One test joins the two sides
 * by decoding, encoding in the script form and decoding again.
 */
#include <gtest/gtest.h>

#include "config/model_json.hpp"

namespace quillmere::config {
namespace {

// Uses the library's own dump, which writes one line in insertion order and leaves <, > and & as
// they are. EncodeCompact and EncodeShow escape those characters, so this helper cannot stand in
// for them.
std::string compact(const nlohmann::ordered_json& j) { return j.dump(); }

// An operation writes command, args, mode and globs even when they are unset, with null for a list
// that was not given. Its other fields appear once they differ from their unset state.
TEST(ModelJSON, OmittedWhenEmpty) {
  ToolOperation bare;
  bare.Command = "eslint";
  ToolOperation full = bare;
  full.Args = {"{files}"};
  // The flag tells an empty list from one that was not given: the first is written as [] and the
  // second as null. Code that fills Args or Globs by hand sets the matching flag too.
  full.HasArgs = true;
  full.Mode = "batch";
  full.Globs = {"*.ts"};
  full.HasGlobs = true;
  full.Priority = 3;
  full.RootOnly = true;
  full.WorkingDirectory = "cwd";
  // Cache has three states. Unset is left out, while false and true are both written, so an
  // explicit true is not treated as a default.
  full.Cache = false;
  full.InvalidateOn = {"package.json"};
  ToolOperation cacheTrue = bare;
  cacheTrue.Cache = true;

  ConfigInit init;
  ConfigInit initSet;
  initSet.ProjectTypes = {"npm"};
  initSet.RootOnly = true;
  initSet.OtherFileNameList = {".old"};
  initSet.DeleteOnly = true;

  BinaryOsArchInfo pin{"https://example.test/x.tgz", "abc", std::nullopt, "tar.gz", std::nullopt};
  // An optional that holds an empty string still counts as set: binaryPath is written as "" here,
  // whereas the std::nullopt fields of the pin above are left out.
  BinaryOsArchInfo pinSet{"u", "h", "sha1", "zip", ""};
  App shell;
  // Empty args and env are left out of a shell app altogether, unlike the args of an operation,
  // which become null.
  shell.Shell = AppConfigShell{"echo", {}, {}};
  App binary;
  binary.Required = true;
  binary.Binary = AppConfigBinary{{{"linux", {{"amd64", pin}}}}, true};

  struct Row {
    const char* name;
    std::string got, want;
  } rows[] = {
      {"bare operation", compact(ToJSON(bare)),
       R"({"command":"eslint","args":null,"mode":"","globs":null})"},
      {"full operation", compact(ToJSON(full)),
       R"({"command":"eslint","args":["{files}"],"mode":"batch","globs":["*.ts"],"priority":3,"rootOnly":true,)"
       R"("workingDir":"cwd","cache":false,"invalidateOn":["package.json"]})"},
      {"cache true", compact(ToJSON(cacheTrue)),
       R"({"command":"eslint","args":null,"mode":"","globs":null,"cache":true})"},
      {"empty init entry", compact(ToJSON(init)), "{}"},
      {"init entry", compact(ToJSON(initSet)),
       R"({"projectTypes":["npm"],"rootOnly":true,"otherFileNameList":[".old"],"deleteOnly":true})"},
      {"shell app", compact(ToJSON(shell)), R"({"shell":{"name":"echo"}})"},
      {"binary app", compact(ToJSON(binary)),
       R"({"required":true,"binary":{"binaries":{"linux":{"amd64":{"url":"https://example.test/x.tgz","hash":"abc","contentType":"tar.gz"}}}}})"},
      {"pin with optionals",
       compact(ToJSON(
           App{false, AppConfigBinary{{{"darwin", {{"arm64", pinSet}}}}, true}, {}, {}, {}})),
       R"({"binary":{"binaries":{"darwin":{"arm64":{"url":"u","hash":"h","hashType":"sha1","contentType":"zip","binaryPath":""}}}}})"},
      {"empty config", compact(ToJSON(Config{})), R"({"gitHooks":{"enabled":false,"hooks":null}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(ModelJSON, ShowFormIndentsSortsAndEscapes) {
  Config c;
  // The tools are added as b, then a, and come out as a, then b. The top-level sections keep a
  // fixed order instead: gitHooks follows tools although it sorts before it.
  c.Tools["b"].Name = "<b&>";
  c.Tools["a"].Name = "a";
  // Indexing creates the entry, so x is written as an empty object and does not vanish with its
  // unset fields.
  c.Init["x"].Content = nullptr;
  EXPECT_EQ(EncodeShow(c),
            "{\n  \"init\": {\n    \"x\": {}\n  },\n  \"tools\": {\n    \"a\": {\n      \"name\": "
            "\"a\",\n"
            "      \"operations\": null\n    },\n    \"b\": {\n      \"name\": "
            "\"\\u003cb\\u0026\\u003e\",\n"
            "      \"operations\": null\n    }\n  },\n  \"gitHooks\": {\n    \"enabled\": false,\n "
            "   \"hooks\": null\n  }\n}");
}

// The text is compared in full because a change of spacing, field order or escaping would give the
// same operation a different key.
TEST(ModelJSON, CompactOperationKeyIsStable) {
  ToolOperation op;
  op.Command = "x";
  op.Args = {"<a>"};
  op.HasArgs = true;
  EXPECT_EQ(EncodeCompact(op),
            R"({"command":"x","args":["\u003ca\u003e"],"mode":"","globs":null})");
}

TEST(ModelJSON, ScriptFormWritesEveryField) {
  Config c;
  c.Tools["t"].Operations["lint"].Command = "x";
  // The script form fills in what the other form leaves out: an empty apps map, a priority of 0,
  // false for rootOnly and an empty workingDir. An unset cache becomes null and not false, so a
  // reader can still tell the two apart.
  auto j = ToJSON(c, JSONForm::Script);
  EXPECT_EQ(j["apps"], nlohmann::ordered_json::object());
  const auto& op = j["tools"]["t"]["operations"]["lint"];
  EXPECT_EQ(op["priority"], 0);
  EXPECT_EQ(op["rootOnly"], false);
  EXPECT_EQ(op["workingDir"], "");
  EXPECT_TRUE(op["cache"].is_null());
  EXPECT_TRUE(op["invalidateOn"].is_null());
}

TEST(ModelJSON, DecodeRoundTripsAndDefaults) {
  auto j = nlohmann::json::parse(R"({
    "tools": {"t": {"name": "T", "operations": {"lint": {"command": "c", "args": [], "mode": "batch", "globs": ["*"]}}}},
    "apps": {"a": {"binary": {"binaries": {"linux": {"amd64": {"url": "u", "hash": "h", "contentType": "gz"}}}}},
             "s": {"shell": {"name": "sh", "env": {"K": "V"}}}},
    "gitHooks": {"enabled": true, "hooks": {"pre-push": {"run": ["lint"]}}},
    "unknown": 1})");
  // The unknown key at the end of the input is ignored and does not fail the decoding.
  Config c = ConfigFromJSON(j).value();
  const ToolOperation& op = c.Tools.at("t").Operations.at("lint");
  EXPECT_EQ(op.Priority, 0);
  EXPECT_FALSE(op.RootOnly);
  // The input has no cache field, and an unset cache counts as enabled.
  EXPECT_TRUE(op.CacheEnabled());
  // An args list that is present but empty sets the flag, which keeps it apart from a missing one.
  EXPECT_TRUE(op.HasArgs);
  EXPECT_TRUE(op.Args.empty());
  const auto& pin = c.Apps.at("a").Binary->Binaries.at("linux").at("amd64");
  EXPECT_FALSE(pin.HashType);
  EXPECT_FALSE(pin.BinaryPath);
  EXPECT_EQ(c.Apps.at("s").Shell->Env.at("K"), "V");
  // Encoding what was decoded gives the same record back.
  auto again = ConfigFromJSON(nlohmann::json::parse(ToJSON(c, JSONForm::Script).dump())).value();
  // The script form holds nulls and default values for unset fields, so this also shows that the
  // decoder reads those as unset. Comparing the show form avoids a field-by-field comparison.
  EXPECT_EQ(EncodeShow(again), EncodeShow(c));
  EXPECT_NE(EncodeShow(c).find("\"args\": []"), std::string::npos);
}

// The path joins object keys with dots and adds list positions in brackets, as in markers[0]. A
// wrong type is named by its type, but 1.5 is quoted by value, since "number" would not say why it
// fails as an integer.
TEST(ModelJSON, DecodeErrorsNameThePath) {
  struct Row {
    const char* input;
    const char* want;
  } rows[] = {
      {"5", "config must be an object, got number"},
      {R"({"tools": []})", "tools: expected object, got array"},
      {R"({"tools": {"t": {"operations": {"lint": {"priority": "high"}}}}})",
       "tools.t.operations.lint.priority: expected integer, got string"},
      {R"({"tools": {"t": {"operations": {"lint": {"priority": 1.5}}}}})",
       "tools.t.operations.lint.priority: expected integer, got 1.5"},
      {R"({"init": {"x": 5}})", "init.x: expected object, got number"},
      {R"({"gitHooks": {"enabled": "yes"}})", "gitHooks.enabled: expected boolean, got string"},
      {R"({"projectTypes": {"p": {"markers": [{}]}}})",
       "projectTypes.p.markers[0]: expected string, got object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = ConfigFromJSON(nlohmann::json::parse(row.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.want);
  }
}

}  // namespace
}  // namespace quillmere::config

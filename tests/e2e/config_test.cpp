/*
 * Runs config show on layers written into temporary directories and compares the JSON on standard
 * output, or the error text on standard error, with literal expectations. The cases go from the
 * built-in configuration, through the automatic quillmere.ts and layers named by --config, to
 * layers that fail to parse, run, export or be read. Each layer receives the result of the one
 * before it, so what a layer returns, and in which order layers run, decides the output. Every
 * test works in a temporary directory of its own. One test also runs lint, to see that an edited
 * layer reaches the plan.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::InitGitRepo;
using testing::RunQuillmere;
using testing::TempDir;

// What is printed for a layer that returns an empty object: gitHooks remains with its defaults,
// while the other sections are left out. Compared byte for byte, including the indentation and the
// final newline.
const char* kEmptyConfig =
    "{\n  \"gitHooks\": {\n    \"enabled\": false,\n    \"hooks\": null\n  }\n}\n";

TEST(ConfigShow, NoLayerPrintsTheBuiltInResult) {
  TempDir t;
  auto r = RunQuillmere({"config", "show"}, t.path());
  // Fatal, because parsing output that is not JSON would throw.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  // These counts fix the size of the built-in configuration, so adding or removing a built-in
  // entry means changing them here.
  EXPECT_EQ(j["apps"].size(), 17u);
  EXPECT_TRUE(j["apps"]["lefthook"]["required"].get<bool>());
  EXPECT_EQ(j["init"].size(), 14u);
  EXPECT_EQ(j["initCommands"].size(), 1u);
  EXPECT_EQ(j["gitHooks"]["hooks"].size(), 2u);
  EXPECT_EQ(j["projectTypes"].size(), 5u);
  EXPECT_EQ(j["tools"].size(), 2u);
  // A layer that passes a shallow copy on changes nothing.
  t.Write("copy.ts", "function getConfig(c: any) { return {...c} }");
  auto copy = RunQuillmere({"config", "show", "--config", "copy.ts"}, t.path());
  EXPECT_EQ(copy.out, r.out);
  // A layer that starts afresh prints only what it sets.
  t.Write("fresh.js", "function getConfig() { return {} }");
  EXPECT_EQ(RunQuillmere({"config", "show", "--config", "fresh.js"}, t.path()).out, kEmptyConfig);
}

TEST(ConfigShow, LoadsQuillmereTsAtTheRepositoryRoot) {
  TempDir t;
  InitGitRepo(t.path());
  // The enum and the interface exercise the type stripping: Prio.Early must still evaluate to -1
  // at run time. The tool name holds the three characters that the JSON output escapes.
  t.Write("quillmere.ts", R"(
    enum Prio { Early = -1 }
    interface Cfg { tools?: Record<string, unknown> }
    function getConfig(config: Cfg): Cfg {
      console.log("root", facts().isMonorepo);
      return {tools: {lint: {name: "L<&>", operations: {lint: {command: "x", args: [], mode: "batch",
        globs: ["*.ts"], priority: Prio.Early, cache: false}}}}};
    }
  )");
  // A layer that throws when it is called, so the run from pkg below passes only if the root's
  // layer is chosen over the one in the working directory.
  t.Write("pkg/quillmere.ts", "function getConfig() { throw new Error('must not load') }");
  const std::string want =
      "{\n  \"tools\": {\n    \"lint\": {\n      \"name\": \"L\\u003c\\u0026\\u003e\",\n      "
      "\"operations\": {\n"
      "        \"lint\": {\n          \"command\": \"x\",\n          \"args\": [],\n          "
      "\"mode\": \"batch\",\n"
      "          \"globs\": [\n            \"*.ts\"\n          ],\n          \"priority\": -1,\n   "
      "       \"cache\": false\n"
      "        }\n      }\n    }\n  },\n  \"gitHooks\": {\n    \"enabled\": false,\n    \"hooks\": "
      "null\n  }\n}\n";
  auto atRoot = RunQuillmere({"config", "show"}, t.path());
  EXPECT_EQ(atRoot.exitCode, 0) << atRoot.err;
  // Standard output carries only the JSON; the layer's console line goes to
  // standard error.
  EXPECT_EQ(atRoot.out, want);
  EXPECT_NE(atRoot.err.find("[JS LOG] [root false]\n"), std::string::npos) << atRoot.err;
  EXPECT_TRUE(nlohmann::json::accept(atRoot.out));
  auto inSub = RunQuillmere({"config", "show"}, t.Sub("pkg"));
  EXPECT_EQ(inSub.exitCode, 0) << inSub.err;
  EXPECT_EQ(inSub.out, want);
  // The same layer sees another value of isMonorepo from pkg than from the root, which shows that
  // facts depend on the working directory even where the JSON does not.
  EXPECT_NE(inSub.err.find("[JS LOG] [root true]\n"), std::string::npos) << inSub.err;
}

TEST(ConfigShow, ConfigLayersRunInCommandLineOrder) {
  TempDir t;
  // Returns a fresh object instead of spreading its argument, so the built-in apps do not reach
  // the next layer.
  t.Write("one.ts",
          "function getConfig(c: any) { return {gitHooks: {enabled: true, hooks: {'pre-push': "
          "{run: ['lint']}}}} }");
  // Throws if it still sees any apps, and otherwise adds a hook to the object that one.ts made. It
  // can only succeed as the second layer.
  t.Write("two.js",
          "function getConfig(c) { if (Object.keys(c.apps || {}).length) throw new "
          "TypeError('needs one.ts first'); c.gitHooks.hooks['pre-commit'] = {run: ['fix'], "
          "fileScoped: true}; return c }");
  // pre-commit is printed before pre-push although it was added later, so the output does not
  // follow the order of insertion.
  const std::string want =
      "{\n  \"gitHooks\": {\n    \"enabled\": true,\n    \"hooks\": {\n      \"pre-commit\": {\n   "
      "     \"run\": [\n"
      "          \"fix\"\n        ],\n        \"fileScoped\": true\n      },\n      \"pre-push\": "
      "{\n        \"run\": [\n"
      "          \"lint\"\n        ]\n      }\n    }\n  }\n}\n";
  auto r = RunQuillmere({"config", "show", "--config", "one.ts", "--config", "two.js"}, t.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, want);
  // The comma form with the order turned round: two.js now gets the built-in configuration with
  // its apps and throws.
  auto reversed = RunQuillmere({"config", "show", "--config", "two.js,one.ts"}, t.path());
  EXPECT_NE(reversed.exitCode, 0);
  EXPECT_NE(
      reversed.err.find("failed to load config: failed to call getConfig in two.js: TypeError"),
      std::string::npos)
      << reversed.err;
}

TEST(ConfigShow, BadLayersFailWithTheLoaderMessage) {
  // The wording tells the stage that failed: stripping types, executing the top level, calling
  // getConfig, or exporting what it returned. Positions count from 1: "function getConfig( {" has
  // 21 characters, so the error at 1:22 is just past its end, and 2:11 is the parenthesis after
  // the ten letters of notDefined. The cyclic row stops after the common prefix and leaves the
  // engine's own message open.
  struct Row {
    const char* name;
    const char* code;
    const char* want;  // after "failed to load config: ", with %s for the layer
  } rows[] = {
      {"syntax", "function getConfig( {",
       "failed to load config from %s: failed to strip types: transform error: %s:1:22: Unexpected "
       "token\n  1 | function getConfig( {\n    |                      ^"},
      {"top-level throw", "throw new Error('top')",
       "failed to load config from %s: failed to execute config: %s:1: Error: top\n  1 | throw new "
       "Error('top')"},
      {"import", "import {x} from './x';\nfunction getConfig() { return x }",
       "failed to load config from %s: failed to strip types: transform error: %s:1:1: import is "
       "not supported"},
      {"top-level error located", "const a = 1;\nnotDefined();\nexport default (c: any) => c;",
       "failed to load config from %s: failed to execute config: %s:2:11: ReferenceError: Can't "
       "find variable: notDefined\n  2 | notDefined();\n    |           ^"},
      {"default export of a value", "export default 42;", "getConfig is not a function in %s"},
      {"no getConfig", "const getConfigs = 1", "getConfig is not a function in %s"},
      {"getConfig throws", "function getConfig() { throw new Error('inside') }",
       "failed to call getConfig in %s: Error: inside"},
      {"deep recursion",
       "function f(n: number): number { return f(n + 1) + 1 }\nfunction getConfig() { return f(0) "
       "}",
       "failed to call getConfig in %s: RangeError: Maximum call stack size exceeded"},
      {"cyclic", "function getConfig() { const a: any = {}; a.tools = {x: a}; return a }",
       "failed to parse config from %s: failed to export config: "},
      {"deeply nested",
       "function getConfig() { let o: any = {}; for (let i = 0; i < 200000; i++) o = {tools: o}; "
       "return o }",
       "failed to parse config from %s: failed to export config: RangeError: Maximum call stack "
       "size exceeded"},
      {"number", "function getConfig() { return 42 }",
       "failed to parse config from %s: failed to export config: config must be an object, got "
       "number"},
      {"string", "function getConfig() { return 'x' }",
       "failed to parse config from %s: failed to export config: config must be an object, got "
       "string"},
      {"null", "function getConfig() { return null }",
       "failed to parse config from %s: failed to export config: config must be an object, got "
       "null"},
      {"undefined", "function getConfig() {}",
       "failed to parse config from %s: failed to export config: config must be an object, got "
       "undefined"},
      {"init entry number", "function getConfig() { return {init: {x: 1}} }",
       "failed to parse config from %s: failed to export config: init.x: expected object, got "
       "number"},
      {"null init", "function getConfig() { return {init: null} }",
       "failed to parse config from %s: failed to export config: init must be an object, got null"},
      {"null init entry", "function getConfig() { return {init: {a: null}} }",
       "failed to parse config from %s: failed to export init config a: init entry must be an "
       "object, got null"},
  };
  // Each row gets a new directory and runs its code as the only layer.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    t.Write("layer.ts", row.code);
    std::string want = std::string("failed to load config: ") + row.want;
    // Replaces one placeholder per pass until none is left, since some messages name the layer
    // twice: "%s:1:22" becomes "layer.ts:1:22". The inserted name holds no placeholder, so the
    // loop ends.
    for (size_t at; (at = want.find("%s")) != std::string::npos;) want.replace(at, 2, "layer.ts");
    auto r = RunQuillmere({"config", "show", "--config", "layer.ts"}, t.path());
    EXPECT_EQ(r.exitCode, 1);
    // A failed load must not leave partial JSON on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  }
}

TEST(ConfigShow, ModuleLayersLoadAndInvalidateTheSnapshot) {
  TempDir t;
  InitGitRepo(t.path());
  t.Write("a.sh", "echo\n");
  // Rewrites the automatic layer with nothing changed but the key of its one tool. The display
  // name stays 'T', so a plan can tell the two versions apart only by that key.
  auto layer = [&](const std::string& tool) {
    t.Write("quillmere.ts",
            "// the automatic layer as a module\n"
            "export const shell = { description: 'Shell', markers: ['**/*.sh'] };\n"
            "export default defineConfig((config) => ({\n"
            "  ...config,\n"
            "  projectTypes: { shell },\n"
            "  tools: { " +
                tool +
                ": { name: 'T', operations: { lint: { command: 'true', args: ['{files}'], mode: "
                "'batch', globs: ['**/*.sh'] } } } },\n"
                "}));\n");
  };
  layer("first");
  // An exported function declaration, and below it a default export without a name; both forms
  // must be found as the layer's function.
  t.Write("named.js", "export function getConfig(c) { return {...c, initCommands: {}} }\n");
  t.Write("anonymous.ts",
          "export default function (c: config.Config): config.Config {\n  return {...c, apps: "
          "{}};\n}\n");
  // The layers given here run on top of the automatic quillmere.ts and do not replace it, which is
  // why the tool "first" is expected in the result.
  auto r = RunQuillmere({"config", "show", "--config", "named.js,anonymous.ts"}, t.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  // The automatic layer sets tools without spreading the old ones, so its single entry replaces
  // the two built-in tools.
  EXPECT_EQ(j["tools"].size(), 1u);
  EXPECT_TRUE(j["tools"].contains("first"));
  EXPECT_TRUE(j["projectTypes"].contains("shell"));
  // Sections that a layer sets to an empty object are left out of the JSON, not printed as {}.
  EXPECT_FALSE(j.contains("initCommands"));
  EXPECT_FALSE(j.contains("apps"));
  EXPECT_EQ(j["init"].size(), 14u);  // carried through every layer by the spreads

  // lint keeps a snapshot of the configuration; editing the layer must
  // still reach the plan.
  auto before = RunQuillmere({"lint", "--explain", "a.sh"}, t.path());
  EXPECT_NE(before.out.find("Matched tools: first"), std::string::npos) << before.out << before.err;
  // Edits the layer after a run that may have stored its configuration. If the old snapshot were
  // used again, the next plan would still name "first".
  layer("second");
  auto after = RunQuillmere({"lint", "--explain", "a.sh"}, t.path());
  EXPECT_NE(after.out.find("Matched tools: second"), std::string::npos) << after.out << after.err;
}

TEST(ConfigShow, UnreadableLayers) {
  TempDir t;
  InitGitRepo(t.path());
  // The file is named in the message as it was typed, and the failing step is "open".
  auto missing = RunQuillmere({"config", "show", "--config", "nope.ts"}, t.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("failed to load config: failed to load config from nope.ts: failed to "
                             "read config file: open "
                             "nope.ts: no such file or directory"),
            std::string::npos)
      << missing.err;

  // Valid code that defines no getConfig. The automatic layer appears in this message as "auto"
  // and not by its path.
  t.Write("quillmere.ts", "const x = 1;");
  auto noGetConfig = RunQuillmere({"config", "show"}, t.path());
  EXPECT_NE(noGetConfig.err.find("failed to load config: getConfig is not a function in auto"),
            std::string::npos)
      << noGetConfig.err;

  // The file has to go first, because a directory cannot be created while a regular file holds the
  // name.
  std::filesystem::remove(t.Sub("quillmere.ts"));
  std::filesystem::create_directory(t.Sub("quillmere.ts"));
  auto dir = RunQuillmere({"config", "show"}, t.path());
  EXPECT_EQ(dir.exitCode, 1);
  // For a directory the failing step is "read" and not "open", and here the message gives the full
  // path of the automatic layer, twice.
  std::string p = t.Sub("quillmere.ts");
  EXPECT_NE(dir.err.find("failed to load config: failed to load config from " + p +
                         ": failed to read config file: read " + p + ": is a directory"),
            std::string::npos)
      << dir.err;
}

}  // namespace
}  // namespace quillmere

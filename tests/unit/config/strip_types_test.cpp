/*
 * Checks how StripTypesCached turns TypeScript layer source into a plain script that the engine
 * can run. Most constructs are judged by running the output and evaluating a probe expression; the
 * rest by looking at the text for kept syntax, line positions and error messages. The cache tests
 * change the entry on disk between calls and infer from the next result whether it was used. An
 * empty cache directory argument runs the transform without a cache.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/strip_types.hpp"
#include "engine/engine.hpp"
#include "state/store.hpp"
#include "support/support.hpp"

namespace quillmere::config {
namespace {

// Strips `ts` (no cache), runs it in a fresh engine and returns the string
// form of `probe` evaluated afterwards.
std::string runStripped(const std::string& ts, const std::string& probe) {
  // Failures at any stage come back as text with the stage's name in front, so a failing table row
  // shows in its mismatch whether stripping, running or probing went wrong.
  auto js = StripTypesCached(ts, "");
  if (!js) return "strip error: " + js.error().message();
  // A fresh engine per call lets many rows declare the same top-level names, such as v or
  // getConfig, without a redeclaration error.
  auto e = engine::Engine::NewWithFacts({}).value();
  // The generated script is added to the message because the engine's error refers to that text
  // and not to the TypeScript input.
  if (auto st = e->Run(*js); !st) return "run error: " + st.error().message() + "\n" + *js;
  // The probe runs in the same engine after the script, so it can read top-level const, enum and
  // class bindings as well as globals.
  auto v = e->Eval(probe);
  if (!v) return "probe error: " + v.error().message();
  return e->ToString(*v).value();
}

// The probes test behaviour, so the generated text may change freely. In the enum row B is set to
// 5, C continues with 6 and E[5] maps back to the name, giving "0,5,6,B". In the row that exports
// make by default, getConfig(1) + make(0) is 4 + 3 = 7, which shows that the function answers to
// both names.
TEST(StripTypes, ConstructsKeepTheirMeaning) {
  struct Row {
    const char* name;
    const char* ts;
    // An expression evaluated after the script; its string form is compared with want, so numbers
    // are written as text.
    const char* probe;
    const char* want;
  } rows[] = {
      {"annotations", "function f(a: number, b?: string): number { return a + 1 }", "f(1)", "2"},
      {"interface and type alias",
       "interface I { a: number }\ntype T = I | string;\nconst v: T = 'x';", "v", "x"},
      {"enum", "enum E { A, B = 5, C }", "[E.A, E.B, E.C, E[5]].join()", "0,5,6,B"},
      {"string enum", "enum S { X = 'x' }", "S.X", "x"},
      {"const enum", "const enum K { A = 1, B }", "K.B", "2"},
      {"namespace", "namespace NS { export const v = 3; export function g() { return v * 2 } }",
       "NS.g()", "6"},
      {"nested namespace", "namespace A.B { export const y = 2 }", "A.B.y", "2"},
      {"parameter properties",
       "class C { constructor(private a: string, public readonly b = 2) {} get() { return this.a } "
       "}",
       "new C('q').get() + new C('q').b", "q2"},
      {"type-only import", "import type { X } from './x';\nconst y: X = 1 as X;", "y", "1"},
      {"unused value import", "import { X } from './x';\nlet z: X;\nconst w = 4;", "w", "4"},
      {"overloads",
       "function o(a: string): string;\nfunction o(a: number): number;\nfunction o(a: any) { "
       "return a }",
       "o(7)", "7"},
      {"declare", "declare const q: number;\ndeclare function d(): void;\nconst r = 1;",
       "typeof q + r", "undefined1"},
      {"as, satisfies and non-null",
       "const o = {a: 1} satisfies object;\nconst n = (o as any).a!;\nconst m = <number>n;", "m",
       "1"},
      {"generics",
       "function id<T>(x: T): T { return x }\nclass Box<T> { v!: T }\nconst gv = id<string>('g');",
       "gv", "g"},
      {"modern syntax untouched",
       "const o: any = {a: {b: null}};\nconst v = o?.a?.b ?? 'd';\nclass P { #x = 1; static s = 2; "
       "get x() { return this.#x } }",
       "v + new P().x + P.s", "d12"},
      {"getConfig and globalThis", "function getConfig(c: any) { return c }",
       "typeof globalThis.getConfig", "function"},
      // Module forms become the global getConfig the loader calls.
      {"export function", "export function getConfig(c: number) { return c + 1 }", "getConfig(1)",
       "2"},
      {"export default named function", "export default function getConfig(c) { return c + 2 }",
       "getConfig(1)", "3"},
      {"export default function of another name",
       "export default function make(c) { return c + 3 }", "getConfig(1) + make(0)", "7"},
      {"export default anonymous function", "export default function (c: number) { return c * 3 }",
       "getConfig(2)", "6"},
      {"export default arrow", "const k = 5;\nexport default (c: number) => c + k;", "getConfig(1)",
       "6"},
      {"export default defineConfig", "export default defineConfig((c: any) => c + 4);",
       "getConfig(2)", "6"},
      {"export const getConfig", "export const getConfig = (c: number) => c - 1;", "getConfig(2)",
       "1"},
      {"export list naming default", "function g(c) { return c * 10 }\nexport { g as default };",
       "getConfig(2)", "20"},
      {"other named exports stay declarations",
       "export const other = 7;\nexport enum E { A }\nexport function getConfig() { return other "
       "}\nexport { other as again };",
       "getConfig() + E.A", "7"},
      {"default export wins over a global function",
       "function getConfig() { return 'global' }\nexport default () => 'default';", "getConfig()",
       "default"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(runStripped(row.ts, row.probe), row.want);
  }
}

TEST(StripTypes, NoLoweringAndNoTrailingExport) {
  std::string js =
      StripTypesCached("import type {A} from 'a';\nconst v = a?.b ?? 1;\nlet x: number = 1;\n", "")
          .value();
  EXPECT_NE(js.find("?."), std::string::npos) << js;
  EXPECT_NE(js.find("??"), std::string::npos) << js;
  EXPECT_NE(js.find("let x = 1"), std::string::npos) << js;
  // The output runs as a plain script, where an export statement would be a syntax error.
  EXPECT_EQ(js.find("export"), std::string::npos) << js;
  // Lines are kept, so engine errors point at the source line.
  EXPECT_EQ(js.substr(0, js.find("const v")), "\n");
}

// The sources cover export forms that span several lines or vanish entirely. A rewrite that joins,
// drops or adds a line above the marker would shift engine errors away from the line the user
// wrote.
TEST(StripTypes, ModuleFormsKeepLineNumbers) {
  // The line of `marker` in the output must be its line in the source.
  const char* sources[] = {
      "// a layer\nexport default defineConfig((config) => ({\n  ...config,\n}));\nconst marker "
      "= 1;\n",
      "export default function (\n  config: any,\n) {\n  return config;\n}\nconst marker = 1;\n",
      "export const getConfig = (c: any) =>\n  c;\nexport class K {}\nconst marker = 1;\n",
      "import type { X } from './x';\nexport interface I { a: X }\nexport type T = I;\nexport { "
      "getConfig as default };\nfunction getConfig(c) {\n  return c;\n}\nconst marker = 1;\n",
  };
  auto lineOf = [](const std::string& text) {
    size_t at = text.find("const marker");
    // Counts the line breaks before the marker, so the result starts at zero: the first source
    // gives 4. A marker lost from the output gives -1, which cannot equal the source's line.
    return at == std::string::npos ? -1 : std::count(text.begin(), text.begin() + at, '\n');
  };
  for (const char* ts : sources) {
    SCOPED_TRACE(ts);
    auto js = StripTypesCached(ts, "");
    ASSERT_TRUE(js) << js.error().message();
    EXPECT_EQ(lineOf(*js), lineOf(ts)) << *js;
    EXPECT_EQ(js->find("export"), std::string::npos) << *js;
  }
}

// Lines and columns count from 1, and a tab counts as one column: in the first row the tab is
// column 1 and the stray semicolon column 12. The excerpt repeats the tab in front of the caret so
// that both lines stay aligned. The import row fails because x is used as a value; an import used
// just as a type is dropped without an error.
TEST(StripTypes, ErrorsPointAtTheSource) {
  struct Row {
    const char* ts;
    const char* want;  // the whole message
  } rows[] = {
      {"const a = 1;\n\tconst x = ;",
       "transform error: layer.ts:2:12: Unexpected token\n  2 | \tconst x = ;\n    | \t          "
       "^"},
      {"let a: = 1;",
       "transform error: layer.ts:1:8: Unexpected token\n  1 | let a: = 1;\n    |   "
       "     ^"},
      {"import { x } from './x';\nexport default x;",
       "transform error: layer.ts:1:1: import is not supported: a configuration layer runs as a "
       "script of its own and cannot load modules; its globals (facts, YAML, TOML, INI, tools, "
       "presets) need no import\n  1 | import { x } from './x';\n    | ^"},
      {"export * from './x';", "transform error: layer.ts:1:1: export * from is not supported"},
      {"export { y } from './y';",
       "transform error: layer.ts:1:1: export ... from is not supported"},
      {"\nexport default {\n  tools: {} };",
       "transform error: layer.ts:2:16: export default needs a function"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ts);
    // The third argument is the name put in front of the position in the message.
    auto r = StripTypesCached(row.ts, "", "layer.ts");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().substr(0, std::string(row.want).size()), row.want);
    // Only the first line of the transformer's own message is kept.
    EXPECT_EQ(r.error().message().find("config.ts"), std::string::npos) << r.error().message();
  }
  // Without a name the position stands alone.
  auto unnamed = StripTypesCached("const x = ;", "");
  ASSERT_FALSE(unnamed);
  // The semicolon is the eleventh character, hence 1:11, and no file name precedes it.
  EXPECT_EQ(unnamed.error().message().rfind("transform error: 1:11: Unexpected token\n", 0), 0u)
      << unnamed.error().message();
}

TEST(StripTypesCache, WritesHitsAndSkipsCorruptEntries) {
  testing::TempDir cache;
  const std::string ts = "const cached: number = 1;";
  // The path follows from the cache directory and the source text alone, so the test can work it
  // out before the entry exists.
  std::string path = TransformCachePath(cache.path(), ts);
  EXPECT_EQ(std::filesystem::path(path).parent_path(),
            std::filesystem::path(cache.Sub("transforms")));
  std::string js = StripTypesCached(ts, cache.path()).value();
  // The raw bytes are kept for the corruption loop, both to make a truncated entry and to check
  // that the file is restored.
  std::string entry = testing::ReadFile(path);
  EXPECT_EQ(state::ReadTransform(path), js);

  // A valid entry is used as it is, without running the transformer.
  ASSERT_TRUE(state::WriteTransform(path, "var fromCache = 1;"));
  EXPECT_EQ(StripTypesCached(ts, cache.path()).value(), "var fromCache = 1;");

  // A corrupt entry is a miss and gets replaced.
  for (const std::string& bad :
       {std::string("garbage"), entry.substr(0, entry.size() - 3), std::string()}) {
    // The three cases are text that is no entry at all, a real entry with its last three bytes cut
    // off, and an empty file.
    testing::WriteFile(path, bad);
    EXPECT_EQ(StripTypesCached(ts, cache.path()).value(), js);
    // Comparing bytes also requires that writing the same result twice gives the same file.
    EXPECT_EQ(testing::ReadFile(path), entry);
  }
}

TEST(StripTypesCache, ErrorsAreNotCachedAndUnwritableCacheIsHarmless) {
  testing::TempDir cache;
  ASSERT_FALSE(StripTypesCached("const = ;", cache.path()));
  // A failed transform leaves no entry behind, so the next call reports the error again and does
  // not find a bad hit.
  EXPECT_FALSE(std::filesystem::exists(TransformCachePath(cache.path(), "const = ;")));
  // With a regular file in the place of the directory, no entry can be stored below it. The call
  // still has to succeed, as the cache is only an aid to speed.
  testing::WriteFile(cache.Sub("blocked"), "a file where the cache directory should be");
  EXPECT_TRUE(StripTypesCached("const ok: number = 1;", cache.Sub("blocked")));
}

TEST(StripTypesCache, KeyDependsOnSource) {
  // Two sources sharing one path would hand one layer the other's script, while an unstable path
  // would turn every lookup into a miss.
  EXPECT_NE(TransformCachePath("/c", "a"), TransformCachePath("/c", "b"));
  EXPECT_EQ(TransformCachePath("/c", "a"), TransformCachePath("/c", "a"));
}

}  // namespace
}  // namespace quillmere::config

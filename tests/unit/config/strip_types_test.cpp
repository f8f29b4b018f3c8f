#include <filesystem>

#include <gtest/gtest.h>

#include "config/strip_types.hpp"
#include "engine/engine.hpp"
#include "support/support.hpp"

namespace quillmere::config {
namespace {

// Strips `ts` (no cache), runs it in a fresh engine and returns the string
// form of `probe` evaluated afterwards.
std::string runStripped(const std::string& ts, const std::string& probe) {
  auto js = StripTypesCached(ts, "");
  if (!js) return "strip error: " + js.error().message();
  auto e = engine::Engine::NewWithFacts({}).value();
  if (auto st = e->Run(*js); !st) return "run error: " + st.error().message() + "\n" + *js;
  auto v = e->Eval(probe);
  if (!v) return "probe error: " + v.error().message();
  return e->ToString(*v).value();
}

TEST(StripTypes, ConstructsKeepTheirMeaning) {
  struct Row {
    const char* name;
    const char* ts;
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
  EXPECT_EQ(js.find("export"), std::string::npos) << js;
  // Lines are kept, so engine errors point at the source line.
  EXPECT_EQ(js.substr(0, js.find("const v")), "\n");
}

TEST(StripTypes, ErrorsGiveTheFirstBareMessage) {
  struct Row {
    const char* ts;
    const char* want;
  } rows[] = {
      {"const x = ;", "transform error: Unexpected token"},
      {"let a: = 1;", "transform error: Unexpected token"},
      {"namespace N { export let v = 1 }", "transform error: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ts);
    auto r = StripTypesCached(row.ts, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(row.want, 0), 0u) << r.error().message();
    EXPECT_EQ(r.error().message().find("config.ts"), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("(1:"), std::string::npos) << r.error().message();
  }
}

TEST(StripTypesCache, WritesHitsAndSkipsCorruptEntries) {
  testing::TempDir cache;
  const std::string ts = "const cached: number = 1;";
  std::string path = TransformCachePath(cache.path(), ts);
  EXPECT_EQ(std::filesystem::path(path).parent_path(),
            std::filesystem::path(cache.Sub("transforms")));
  std::string js = StripTypesCached(ts, cache.path()).value();
  std::string entry = testing::ReadFile(path);
  std::string body;
  ASSERT_TRUE(ParseTransformCacheEntry(entry, &body));
  EXPECT_EQ(body, js);

  // A valid entry is used as it is, without running the transformer.
  testing::WriteFile(path, MakeTransformCacheEntry("var fromCache = 1;"));
  EXPECT_EQ(StripTypesCached(ts, cache.path()).value(), "var fromCache = 1;");

  // A corrupt entry is a miss and gets replaced.
  for (const std::string& bad :
       {std::string("garbage"), entry.substr(0, entry.size() - 3), std::string()}) {
    testing::WriteFile(path, bad);
    EXPECT_EQ(StripTypesCached(ts, cache.path()).value(), js);
    EXPECT_EQ(testing::ReadFile(path), entry);
  }
}

TEST(StripTypesCache, ErrorsAreNotCachedAndUnwritableCacheIsHarmless) {
  testing::TempDir cache;
  ASSERT_FALSE(StripTypesCached("const = ;", cache.path()));
  EXPECT_FALSE(std::filesystem::exists(TransformCachePath(cache.path(), "const = ;")));
  testing::WriteFile(cache.Sub("blocked"), "a file where the cache directory should be");
  EXPECT_TRUE(StripTypesCached("const ok: number = 1;", cache.Sub("blocked")));
}

TEST(StripTypesCache, KeyDependsOnSource) {
  EXPECT_NE(TransformCachePath("/c", "a"), TransformCachePath("/c", "b"));
  EXPECT_EQ(TransformCachePath("/c", "a"), TransformCachePath("/c", "a"));
}

}  // namespace
}  // namespace quillmere::config

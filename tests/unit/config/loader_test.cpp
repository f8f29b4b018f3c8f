/*
 * Runs small JavaScript and TypeScript layers through loadConfigWithPaths and checks the config
 * that comes out, then checks which sources ConfigSources lists for a given root. The layer tests
 * write their scripts with the fixture's helper and pass the returned paths in the order the
 * layers should run. What one layer's getConfig returns is the argument of the next, so the
 * expected values depend on that order. Results are read back as model fields, as calls to content
 * generators or as compact JSON.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/loader.hpp"
#include "config/model_json.hpp"
#include "support/support.hpp"

namespace quillmere::config {
namespace {

using testing::TempDir;

// Loads in a directory outside any repository, with a private cache.
class LoaderTest : public ::testing::Test {
 protected:
  // The returned path goes straight into the loader's list. A later write under the same name has
  // to replace the earlier one, because the error table reuses bad.js for its rows.
  std::string layer(const std::string& name, const std::string& code) {
    return cwd_.dir().Write(name, code);
  }

  testing::OutsideRepoCwd cwd_;
};

// The second layer cannot see content on an entry it receives. Passing the same object on keeps
// its generator, while spreading it into a new object copies the visible fields and loses the
// generator.
TEST_F(LoaderTest, GeneratorsSurvivePassingOnAndVanishWhenRebuilt) {
  std::string first = layer("first.ts", R"(
    const prefix: string = "first";
    function getConfig(config: any) {
      return {...config, init: {
        keep: {rootOnly: true, content: (ctx: any) => prefix + ":" + ctx.rootPath},
        rebuild: {deleteOnly: true, content: () => "lost"},
        replace: {content: () => "old"},
        plain: {rootOnly: true},
      }};
    })");
  std::string second = layer("second.js", R"(
    function getConfig(config) {
      if ('content' in config.init.keep) throw new Error('content is visible');
      return {...config, init: {
        ...config.init,
        rebuild: {...config.init.rebuild},
        replace: {...config.init.replace, content: () => "new from " + facts().packageName},
      }};
    })");
  auto loaded = loadConfigWithPaths({first, second}, "").value();
  // This refers into loaded, so loaded has to stay a named value for as long as init is used.
  const auto& init = loaded.config.Init;
  ASSERT_EQ(init.size(), 4u);
  ASSERT_TRUE(init.at("keep").Content);
  EXPECT_TRUE(init.at("keep").RootOnly);
  // prefix is a top-level constant of first.ts, so the call shows that the generator still reaches
  // its own layer's scope after a second layer has run.
  EXPECT_EQ(init.at("keep").Content->Call({{"rootPath", "/r"}}).value(), "first:/r");
  EXPECT_EQ(init.at("rebuild").Content, nullptr);
  EXPECT_TRUE(init.at("rebuild").DeleteOnly);
  EXPECT_EQ(init.at("replace").Content->Call({}).value(), "new from quillmere");
  EXPECT_EQ(init.at("plain").Content, nullptr);
  ASSERT_TRUE(loaded.vm);
}

TEST_F(LoaderTest, LayersRunInOrderAndEachSeesThePreviousResult) {
  std::string a = layer("a.js", "function getConfig(c) { return {...c, tools: {a: {name: 'A'}}} }");
  std::string b = layer(
      "b.js",
      R"(globalThis.getConfig = (c) => ({...c, tools: {...c.tools, b: {name: 'B:' + Object.keys(c.tools)}}}))");
  std::string empty = layer("empty.js", "function getConfig(c) { return {} }");
  auto two = loadConfigWithPaths({a, b}, "").value();
  // a.js replaces tools as a whole, so Object.keys in b.js yields just "a" and the name becomes
  // "B:a".
  EXPECT_EQ(two.config.Tools.at("b").Name, "B:a");
  EXPECT_EQ(two.config.Tools.at("a").Name, "A");
  // Nothing from a.js is merged back in: the last layer's return value is the config, and {}
  // leaves just the gitHooks record that is written even when unset.
  EXPECT_EQ(EncodeCompact(loadConfigWithPaths({a, empty}, "").value().config),
            R"({"gitHooks":{"enabled":false,"hooks":null}})");
  // "default" names the built-in layer, not a file: it sets the built-in tools again.
  auto again = loadConfigWithPaths({a, "default"}, "").value().config;
  EXPECT_EQ(again.Tools.count("a"), 0u);
  EXPECT_EQ(again.Tools.at("echo").Name, "Echo - Test Tool");
}

TEST_F(LoaderTest, NullResultsEndLoadingWithAnError) {
  struct Row {
    const char* code;
    const char* want;
  } rows[] = {
      {"function getConfig() { return null }",
       "failed to export config: config must be an object, got null"},
      {"function getConfig() {}",
       "failed to export config: config must be an object, got undefined"},
      {"function getConfig() { return {init: null} }",
       "failed to export config: init must be an object, got null"},
      {"function getConfig() { return {init: {x: null}} }",
       "failed to export init config x: init entry must be an object, got null"},
      {"function getConfig() { return {init: {x: undefined}} }",
       "failed to export init config x: init entry must be an object, got undefined"},
      {"function getConfig() { const o = {}; o.o = o; return o }", "failed to export config: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    std::string path = layer("bad.js", row.code);
    auto r = loadConfigWithPaths({path}, "");
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The row with the cyclic object relies on it, as it leaves the reason after the colon
    // open.
    EXPECT_EQ(r.error().message().rfind(
                  std::string("failed to parse config from ") + path + ": " + row.want, 0),
              0u)
        << r.error().message();
  }
}

TEST(ConfigSources, AutoLayerOnlyAtTheRoot) {
  TempDir t;
  auto names = [](const std::vector<ConfigSource>& s) {
    std::string out;
    for (const auto& x : s) out += x.name + "=" + x.path + ";";
    return out;
  };
  // The built-in layer comes first with an empty path. Naming "default" again adds a second entry
  // instead of being dropped as a duplicate.
  EXPECT_EQ(names(ConfigSources(t.path(), {"x.ts", "default"})),
            "default=;x.ts=x.ts;default=default;");
  t.Write("sub/quillmere.ts", "");
  EXPECT_EQ(names(ConfigSources(t.path(), {})), "default=;");
  // A directory of that name is enough to add the auto entry, so the lookup does not ask for a
  // regular file.
  std::filesystem::create_directory(t.Sub("quillmere.ts"));
  EXPECT_EQ(names(ConfigSources(t.path(), {})), "default=;auto=" + t.Sub("quillmere.ts") + ";");
  EXPECT_EQ(names(ConfigSources("", {})), "default=;");
}

}  // namespace
}  // namespace quillmere::config

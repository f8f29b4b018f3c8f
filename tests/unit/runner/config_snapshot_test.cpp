/*
 * Checks what the key of a configuration snapshot depends on and what a load records about its
 * scripts. The environment is left out of ConfigSnapshotKey and has a key of its own, while the
 * trace of a load tells whether scripts read the environment or inputs such as the clock. The key
 * tests work on made-up facts; the trace tests run real scripts through the loader.
 */
#include "runner/config_snapshot.hpp"

#include <gtest/gtest.h>

#include "config/model_json.hpp"
#include "support/support.hpp"

namespace quillmere::runner {
namespace {

// Loads in a directory outside any repository, with a private cache.
class SnapshotTest : public ::testing::Test {
 protected:
  // Loads the code as the one given layer and returns what the loader noted. A failed load is
  // reported but does not stop the caller's loop; each call writes layer.js anew.
  config::LoadTrace traceOf(const std::string& code) {
    config::LoadTrace trace;
    std::string layer = cwd_.dir().Write("layer.js", code);
    EXPECT_TRUE(config::loadConfigWithPaths({layer}, "", &trace));
    return trace;
  }

  testing::OutsideRepoCwd cwd_;
};

TEST(ConfigSnapshotKey, EverythingScriptsSeeButTheEnvironment) {
  facts::Facts f;
  f.BinaryPath = "/bin/qm";
  f.CWD = "/repo";
  f.GitRoot = "/repo";
  f.Env = {{"HOME", "/root"}};
  std::vector<config::ConfigSource> sources = {{"default", "", std::nullopt},
                                               {"auto", "/repo/quillmere.ts", std::nullopt}};
  std::vector<std::string> texts = {"built-in", "user"};
  std::string base = ConfigSnapshotKey("v1", f, sources, texts);

  // A new variable must leave the snapshot key as it was and show up in EnvironmentKey alone.
  facts::Facts otherEnv = f;
  otherEnv.Env["TERM"] = "dumb";
  EXPECT_EQ(ConfigSnapshotKey("v1", otherEnv, sources, texts), base);
  EXPECT_NE(EnvironmentKey(otherEnv), EnvironmentKey(f));

  facts::Facts otherCwd = f;
  otherCwd.CWD = "/repo/sub";
  // Each copy differs from the base in one respect, so an input dropped from the key fails its own
  // line. The added source comes without a text, so the list of sources must count by itself.
  auto renamed = sources;
  renamed[1].name = "x.ts";
  auto moved = sources;
  moved[1].path = "/repo/other.ts";
  auto more = sources;
  more.push_back({"default", "", std::nullopt});
  EXPECT_NE(ConfigSnapshotKey("v2", f, sources, texts), base);
  EXPECT_NE(ConfigSnapshotKey("v1", otherCwd, sources, texts), base);
  EXPECT_NE(ConfigSnapshotKey("v1", f, renamed, texts), base);
  EXPECT_NE(ConfigSnapshotKey("v1", f, moved, texts), base);
  EXPECT_NE(ConfigSnapshotKey("v1", f, more, texts), base);
  EXPECT_NE(ConfigSnapshotKey("v1", f, sources, {"built-in", "user2"}), base);
  // Text moved from one layer to the next.
  EXPECT_NE(ConfigSnapshotKey("v1", f, sources, {"built-inu", "ser"}), base);
}

TEST_F(SnapshotTest, TraceTellsWhatTheScriptsRead) {
  struct Case {
    const char* code;
    bool outside;
    bool environment;
  };
  // Reading facts().cwd sets neither flag; the working directory is part of the snapshot key
  // already. Math.random() counts even at the top level of the script, where getConfig hands the
  // configuration back unchanged.
  const Case cases[] = {
      {"function getConfig(c) { return {...c, x: facts().cwd}; }", false, false},
      {"function getConfig(c) { return {...c, x: Date.now()}; }", true, false},
      {"const r = Math.random(); function getConfig(c) { return c; }", true, false},
      {"function getConfig(c) { return {...c, x: facts().env.HOME}; }", false, true},
      // Only what runs counts: a generator is not called while loading.
      {"function getConfig(c) { return {...c, init: {a: {content: () => Date.now()}}}; }", false,
       false},
  };
  for (const auto& c : cases) {
    auto trace = traceOf(c.code);
    EXPECT_EQ(trace.outsideInputs, c.outside) << c.code;
    EXPECT_EQ(trace.environment, c.environment) << c.code;
  }
}

}  // namespace
}  // namespace quillmere::runner

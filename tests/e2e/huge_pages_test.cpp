// A first lint in a repository may start itself a second time to get huge
// pages from the allocator; scripts and tools must still see exactly the
// caller's environment.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

constexpr const char* kConfig = R"TS(
const env = facts().env;
console.log("script", env.GLIBC_TUNABLES ?? "unset", "QUILLMERE_SAVED_GLIBC_TUNABLES" in env);
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, show: { shell: { name: "sh", args: ["-c", "echo tool ${GLIBC_TUNABLES-unset} ${QUILLMERE_SAVED_GLIBC_TUNABLES-none}; exit 1"] } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { show: { name: "show", operations: { lint: { command: "show", args: [], mode: "whole-project" } } } },
  };
}
)TS";

TEST(HugePages, FirstRunKeepsTheCallersEnvironment) {
  const std::pair<std::string, std::string> cases[] = {
      {"GLIBC_TUNABLES", "unset"},  // "KEY" alone removes it
      {"GLIBC_TUNABLES=glibc.malloc.check=0", "glibc.malloc.check=0"},
  };
  for (const auto& [setting, seen] : cases) {
    testing::TempDir dir, cache;
    testing::InitGitRepo(dir.path());
    dir.Write("quillmere.ts", kConfig);
    auto r = RunQuillmere({"lint"}, dir.path(), {"QUILLMERE_CACHE_DIR=" + cache.path(), setting});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("[JS LOG] [script " + seen + " false]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tool " + seen + " none"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace quillmere

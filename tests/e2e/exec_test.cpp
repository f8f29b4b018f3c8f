// exec end to end: listing, running a shell app with CI=true, and errors.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

TEST(Exec, ListsRunsAndFails) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  dir.Write("quillmere.ts", R"TS(
function getConfig(config: any) {
  return { ...config, apps: { ...config.apps,
    show: { shell: { name: "sh", args: ["-c", "echo \"$0 $1 CI=$CI MODE=$MODE\"", "show"], env: { MODE: "x" } } } } };
}
)TS");
  auto list = RunQuillmere({"exec"}, dir.path());
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.rfind("Available tools:\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find("[binary]\n"), std::string::npos);
  EXPECT_NE(list.out.find("[shell]\n"), std::string::npos);
  EXPECT_NE(list.out.find("  show"), std::string::npos);

  auto run = RunQuillmere({"exec", "show", "--", "--flag"}, dir.path(), {"CI=false"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "show --flag CI=true MODE=x\n");

  auto missing = RunQuillmere({"exec", "nosuch"}, dir.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: app 'nosuch' not found in registry\n");
  EXPECT_EQ(missing.out, "");

  // uvx apps need no binary path: asking for one is an error.
  auto uvx = RunQuillmere({"exec", "yamllint", "--", "--version"}, dir.path());
  EXPECT_EQ(uvx.exitCode, 1);
  EXPECT_EQ(uvx.err.rfind("Error: ", 0), 0u) << uvx.err;

  dir.Write("quillmere.ts", "syntax error (");
  auto broken = RunQuillmere({"exec"}, dir.path());
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.rfind("Error: failed to load config: ", 0), 0u) << broken.err;
}

}  // namespace
}  // namespace quillmere

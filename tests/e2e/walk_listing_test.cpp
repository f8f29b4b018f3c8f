// A whole-repository run keeps the directory listings of its walk, and the
// next run, taking unchanged directories from them, still checks exactly
// the files git shows after files, directories and ignore rules changed.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

constexpr const char* kConfig = R"TS(
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, lister: { shell: { name: "sh", args: ["-c", "for f; do echo \"seen $f\"; done", "lister"] } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { lister: { name: "lister", operations: {
      lint: { command: "lister", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } } },
  };
}
)TS";

TEST(WalkListings, ARunAfterChangesChecksWhatGitShows) {
  testing::TempDir repo, cache;
  const std::string root = repo.path();
  testing::InitGitRepo(root);
  repo.Write("quillmere.ts", kConfig);
  repo.Write(".gitignore", "*.log\n");
  repo.Write("a/one.txt", "1\n");
  repo.Write("a/b/two.txt", "2\n");
  repo.Write("c/three.txt", "3\n");
  testing::Sh("git add . && git commit -qm base", root);
  // Older than the window in which a directory's stamp cannot vouch for
  // what was read.
  ::sleep(4);
  std::vector<std::string> env{"QUILLMERE_CACHE_DIR=" + cache.path()};
  auto first = RunQuillmere({"lint"}, root, env);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(cache.path() + "/projects"))
    kept |= e.path().extension() == ".dirs";
  EXPECT_TRUE(kept);

  testing::Sh(
      "echo 4 > a/b/four.txt && mkdir d && echo 5 > d/five.txt && "
      "printf '*.log\\nthree.txt\\n' > .gitignore && echo x > c/new.txt",
      root);
  auto plan = RunQuillmere({"lint", "--explain=json"}, root, env);
  ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  for (const char* f :
       {"/a/one.txt", "/a/b/two.txt", "/a/b/four.txt", "/d/five.txt", "/c/three.txt", "/c/new.txt"})
    EXPECT_NE(plan.out.find(root + f), std::string::npos) << f << "\n" << plan.out;
  // Tracked, so listed although now ignored; an untracked ignored file is not.
  testing::Sh("echo y > c/other.log && git rm -q --cached c/three.txt", root);
  auto after = RunQuillmere({"lint", "--explain=json"}, root, env);
  ASSERT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(after.out.find("three.txt"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("other.log"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find(root + "/c/new.txt"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace quillmere

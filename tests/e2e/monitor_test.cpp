// Whole-repository runs with a running watchman (a private server per
// test): the listing comes from it when it can, the settings turn it off or
// let a run start watching, and results are those of a run without it.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/watchman_server.hpp"

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunQuillmere;
using testing::Sh;
using testing::TempDir;
using testing::WatchmanServer;

constexpr const char* kConfig = R"(function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, check: { shell: { name: "sh" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { check: { name: "check", operations: {
      lint: { command: "check", args: ["-c", "! grep -l BAD \"$@\"", "check", "{files}"], mode: "batch", globs: ["**/*.txt"] } } } },
  };
}
)";

class MonitorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WatchmanServer::Installed())
      GTEST_SKIP() << "watchman is not installed (scripts/bootstrap installs it)";
    server_ = std::make_unique<WatchmanServer>();
    ASSERT_TRUE(server_->ok()) << "the test's watchman server did not start";
    char* real = ::realpath(repo_.path().c_str(), nullptr);
    root_ = real;
    ::free(real);
    testing::InitGitRepo(root_);
    repo_.Write("quillmere.ts", kConfig);
    repo_.Write(".gitignore", "*.log\n");
    repo_.Write("a.txt", "fine\n");
    repo_.Write("sub/b.txt", "fine\n");
    Sh("git add -A && git commit -qm init", root_);
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  testing::CmdResult lint(std::vector<std::string> env = {}, const std::string& cwd = "") {
    env.push_back("WATCHMAN_SOCK=" + server_->socket());
    env.push_back("QUILLMERE_CACHE_DIR=" + cache_.path());
    env.push_back("QUILLMERE_LOG_LEVEL=debug");
    return RunQuillmere({"lint"}, cwd.empty() ? root_ : cwd, env);
  }

  TempDir repo_, cache_;
  std::string root_;
  std::unique_ptr<WatchmanServer> server_;
};

TEST_F(MonitorRun, ChangesSeenThroughTheMonitorAreChecked) {
  ASSERT_EQ(server_->Run({"watch-project", root_}).exitCode, 0);
  auto r = lint();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("file monitor: walking the tree"));
  r = lint();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("files from the file monitor"));
  EXPECT_THAT(r.out, HasSubstr("2 cached, 0 checked"));

  // An edit is checked; a new file is listed, an ignored one is not.
  repo_.Write("sub/b.txt", "BAD\n");
  repo_.Write("new.txt", "fine\n");
  repo_.Write("skip.log", "BAD\n");
  r = lint();
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("files from the file monitor"));
  EXPECT_THAT(r.out, HasSubstr("sub/b.txt"));
  EXPECT_THAT(r.out, HasSubstr("1 cached, 2 checked"));
  EXPECT_THAT(r.out, Not(HasSubstr("skip.log")));

  // Off: the tree is walked, and nothing is asked.
  r = lint({"QUILLMERE_FILE_MONITOR=0"});
  EXPECT_THAT(r.err, Not(HasSubstr("file monitor")));
  EXPECT_THAT(r.out, HasSubstr("sub/b.txt"));

  // A run below the root walks as before.
  r = lint({}, root_ + "/sub");
  EXPECT_THAT(r.err, Not(HasSubstr("file monitor")));

  // A commit rewrites git's index: followed, not walked.
  repo_.Write("sub/b.txt", "fine\n");
  Sh("git add -A && git commit -qm more", root_);
  r = lint();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("files from the file monitor"));
  EXPECT_THAT(r.err, Not(HasSubstr("walking the tree")));
  EXPECT_THAT(r.out, HasSubstr("1 checked"));
}

TEST_F(MonitorRun, WatchesOnlyWhenTheSettingSaysSo) {
  auto r = lint();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("file monitor not used"));
  EXPECT_TRUE(server_->Roots().empty());

  r = lint({"QUILLMERE_FILE_MONITOR_WATCH=1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(server_->Roots(), std::vector<std::string>{root_});
  r = lint();
  EXPECT_THAT(r.err, HasSubstr("files from the file monitor"));

  // No server: the run walks and starts none.
  server_->Shutdown();
  r = lint();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("file monitor not used"));
  EXPECT_NE(server_->Run({"version"}).exitCode, 0);
}

}  // namespace
}  // namespace quillmere

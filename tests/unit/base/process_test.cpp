#include "base/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <thread>

#include "support/support.hpp"

namespace quillmere::process {
namespace {

Outcome sh(const std::string& script, Options o = {}) {
  o.argv = {"/bin/sh", "-c", script};
  return process::Run(o);
}

TEST(Process, ExitCodesAndSignals) {
  struct Row {
    std::string script;
    int exitCode;
  } rows[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", -1}, {"kill -KILL $$", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(sh(r.script).exitCode, r.exitCode);
  }
  EXPECT_EQ(sh("kill -TERM $$").signal, SIGTERM);
}

TEST(Process, MissingProgramGivesMinusOneAndAReason) {
  Options o;
  o.argv = {"quillmere-no-such-program-xyz"};
  auto r = process::Run(o);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_FALSE(r.started());
  EXPECT_NE(r.startError.find("executable file not found"), std::string::npos);
}

// The parent's PATH is searched without the child: entries are tried in
// order, a file that is not executable or not a regular file is passed over,
// and a PATH with a relative entry resolves against the child's working
// directory, as the exec family does.
TEST(Process, ProgramFoundOnTheParentsPath) {
  testing::TempDir dir;
  auto script = [&](const std::string& rel, const std::string& word, mode_t mode) {
    ::chmod(dir.Write(rel, "#!/bin/sh\necho " + word + "\n").c_str(), mode);
  };
  script("a/qm-prog", "a", 0644);
  script("b/qm-prog", "b", 0755);
  script("c/qm-prog", "c", 0755);
  dir.Write("d/qm-prog/x", "");
  struct Row {
    std::string path, cwd, output;
  } rows[] = {
      {dir.path() + "/none:" + dir.path() + "/d:" + dir.path() + "/a:" + dir.path() +
           "/b:" + dir.path() + "/c",
       "", "b\n"},
      {dir.path() + "/c:" + dir.path() + "/b", "", "c\n"},
      {"c:" + dir.path() + "/b", dir.path(), "c\n"},
  };
  testing::ScopedEnv env;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    env.Set("PATH", r.path);
    Options o;
    o.argv = {"qm-prog"};
    o.cwd = r.cwd;
    auto out = process::Run(o);
    EXPECT_EQ(out.exitCode, 0) << out.startError;
    EXPECT_EQ(out.output, r.output);
  }
}

TEST(Process, WorkingDirectoryAndEnvironmentOverride) {
  testing::TempDir dir;
  Options o;
  o.cwd = dir.path();
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "QM_TEST_VALUE=hello world"};
  auto r = sh("pwd; echo \"$QM_TEST_VALUE\"; echo \"${HOME:-unset}\"", o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, dir.path() + "\nhello world\nunset\n");
}

TEST(Process, CombinedOutputKeepsInterleavingAndSeparateModeSplits) {
  auto r = sh("echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  EXPECT_EQ(r.output, "out1\nerr1\nout2\nerr2\n");
  Options o;
  o.output = OutputMode::StdoutOnly;
  auto s = sh("echo out1; echo err1 >&2; echo out2", o);
  EXPECT_EQ(s.output, "out1\nout2\n");
  EXPECT_EQ(s.errorOutput, "err1\n");
}

TEST(Process, StdinIsEmpty) {
  auto r = sh("cat; echo done");
  EXPECT_EQ(r.output, "done\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  Options o;
  o.output = OutputMode::StdoutOnly;
  auto r =
      sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; head -c 1000000 /dev/zero", o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.size(), 4000000u);
  EXPECT_EQ(r.errorOutput.size(), 3000000u);
}

TEST(Process, BackgroundChildHoldingThePipeDoesNotBlock) {
  auto start = std::chrono::steady_clock::now();
  auto r = sh("echo before; (sleep 30 &) ; echo after");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "before\nafter\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Process, StopTokenKillsTheChild) {
  std::stop_source stop;
  Options o;
  o.stop = stop.get_token();
  std::jthread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto r = sh("sleep 30", o);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Process, SetEnvReplacesOrAppends) {
  std::vector<std::string> env{"A=1", "CI=false"};
  SetEnv(env, "CI", "true");
  SetEnv(env, "B", "2");
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "CI=true", "B=2"}));
}

}  // namespace
}  // namespace quillmere::process

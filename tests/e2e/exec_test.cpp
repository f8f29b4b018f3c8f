// exec end to end: listing, running a shell app with CI=true, and errors.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/fault_support.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

// Walks one repository through the listing, a successful run and three failures. Stdout and stderr
// are compared separately, so an error that leaked into the normal output would fail the test.
TEST(Exec, ListsRunsAndFails) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  // With `sh -c`, the word after the script becomes $0 and the next one $1, so the configured
  // "show" prints first and the first argument from the command line follows it. Spreading
  // config.apps keeps the apps that were passed in, which the [binary] heading and yamllint below
  // rely on.
  dir.Write("quillmere.ts", R"TS(
function getConfig(config: any) {
  return { ...config, apps: { ...config.apps,
    show: { shell: { name: "sh", args: ["-c", "echo \"$0 $1 CI=$CI MODE=$MODE\"", "show"], env: { MODE: "x" } } } } };
}
)TS");
  auto list = RunQuillmere({"exec"}, dir.path());
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(list.out.rfind("Available tools:\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find("[binary]\n"), std::string::npos);
  EXPECT_NE(list.out.find("[shell]\n"), std::string::npos);
  EXPECT_NE(list.out.find("  show"), std::string::npos);

  // CI=false in the caller's environment must lose to the CI=true that exec sets. The app's own
  // env still arrives as MODE=x, and --flag after the -- goes to the app as $1.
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

  // This replaces the working configuration, so it has to stay the last step: even a plain listing
  // now fails to load.
  dir.Write("quillmere.ts", "syntax error (");
  auto broken = RunQuillmere({"exec"}, dir.path());
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.rfind("Error: failed to load config: ", 0), 0u) << broken.err;
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// exec stands in for the app: its status, 128+N for a signal, and no line
// of its own when the app merely failed.
TEST(Exec, ExitsWithTheAppsOwnStatus) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  dir.Write("quillmere.ts", R"TS(
function getConfig(config: any) {
  return { ...config, apps: { ...config.apps,
    three: { shell: { name: "sh", args: ["-c", "echo out; echo err >&2; exit 3"] } },
    killed: { shell: { name: "sh", args: ["-c", "kill -KILL $$"] } },
    nostart: { shell: { name: "/nonexistent/tool" } } } };
}
)TS");
  // Exact matches on both streams show that exec adds nothing of its own around an app that ran
  // and failed.
  auto three = RunQuillmere({"exec", "three"}, dir.path());
  EXPECT_EQ(three.exitCode, 3);
  EXPECT_EQ(three.out, "out\n");
  EXPECT_EQ(three.err, "err\n");

  // The shell kills itself with SIGKILL, number 9, so the expected status is 128 + 9 = 137.
  auto killed = RunQuillmere({"exec", "killed"}, dir.path());
  EXPECT_EQ(killed.exitCode, 137);
  EXPECT_EQ(killed.err, "");

  // Here no app ever started, so there is no status to hand on: exec reports 1 with its own error
  // line.
  auto nostart = RunQuillmere({"exec", "nostart"}, dir.path());
  EXPECT_EQ(nostart.exitCode, 1);
  EXPECT_EQ(nostart.err.rfind("Error: failed to execute nostart: ", 0), 0u) << nostart.err;
}

// A signal sent to quillmere alone reaches the app, and quillmere waits for
// the app's answer instead of ending first.
TEST(Exec, PassesASignalOnAndWaitsForTheApp) {
  testing::TempDir dir;
  testing::InitGitRepo(dir.path());
  // The trap is set before `ready` is written, so once the file exists a TERM can't hit the
  // shell's default action. A shell runs its trap after the foreground command ends, hence the
  // short sleeps in the loop. The one-second sleep in the handler makes an early exit by quillmere
  // visible.
  dir.Write("quillmere.ts", R"TS(
function getConfig(config: any) {
  return { ...config, apps: { ...config.apps,
    stubborn: { shell: { name: "sh", args: ["-c",
      "trap 'sleep 1; echo handled; exit 7' TERM; echo ready > ready; while :; do sleep 0.05; done"] } } } };
}
)TS");
  auto c = fault::Start({"exec", "stubborn"}, dir.path(), {}, dir.Sub("out"), dir.Sub("err"));
  // The deadline bounds the polling; the assertion after the loop tells a ready app from one that
  // ran out of time.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(dir.Sub("ready")) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(dir.Sub("ready")));
  ::kill(c.pid, SIGTERM);
  auto f = fault::Wait(c, std::chrono::seconds(30));
  ASSERT_TRUE(f.inTime);
  // 7 comes from the trap handler. An app ended by the signal itself would give 128 + 15 = 143
  // instead.
  EXPECT_EQ(f.exitCode, 7) << testing::ReadFile(dir.Sub("err"));
  EXPECT_EQ(testing::ReadFile(dir.Sub("out")), "handled\n");
}

// --prefetch downloads every binary app for this platform without running
// it; a second prefetch finds everything in the cache.
TEST(Exec, PrefetchDownloadsEveryBinaryOnce) {
  testing::HttpServer server;
  // Each script would leave a marker file if it ran, which is how the test can tell downloading
  // from executing.
  const std::string one = "#!/bin/sh\necho one > ran-one\n";
  const std::string two = "#!/bin/sh\necho two > ran-two\n";
  server.Serve("/one", one);
  server.Serve("/two", two);
  nlohmann::json apps = {{"one", fault::BinaryApp(server.URL("/one"), one)},
                         {"two", fault::BinaryApp(server.URL("/two"), two)},
                         {"sh", {{"shell", {{"name", "sh"}}}}}};
  // Only for another platform: reported, not a failure of the warm-up.
  apps["elsewhere"] = {
      {"binary",
       {{"binaries",
         {{"plan9", {{"386", {{"url", "u"}, {"hash", "h"}, {"contentType", "binary"}}}}}}}}}};
  // The dumped JSON serves as an object literal in the configuration. It replaces config.apps
  // rather than extending it, so the totals below depend on these four apps alone.
  fault::Repo r("function getConfig(config) {\n  return { ...config, apps: " + apps.dump() +
                " };\n}\n");

  auto first = r.Run({"exec", "--prefetch"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("✓ one: downloaded\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("✓ two: downloaded\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("- elsewhere: binary 'elsewhere' is not available for OS"),
            std::string::npos)
      << first.out;
  // The shell app `sh` is in none of the three totals: one and two are downloaded, elsewhere is
  // the one not pinned.
  EXPECT_NE(first.out.find(": 2 downloaded, 0 already cached, 1 not pinned for this platform\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(server.Requests("/one"), 1);
  EXPECT_EQ(server.Requests("/two"), 1);
  EXPECT_FALSE(std::filesystem::exists(r.repo.Sub("ran-one")));  // nothing was run

  // Naming an app limits the prefetch to it, so "two" must not appear anywhere in the output.
  auto second = r.Run({"exec", "--prefetch", "one"});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("two"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("✓ one: already cached\n"), std::string::npos) << second.out;
  auto third = r.Run({"exec", "--prefetch"});
  EXPECT_NE(third.out.find(": 0 downloaded, 2 already cached"), std::string::npos) << third.out;
  // Still one request per file after three prefetches, so the later runs were served from the
  // cache.
  EXPECT_EQ(server.Requests("/one") + server.Requests("/two"), 2);

  // Naming an app that has nothing to download is a failure.
  auto named = r.Run({"exec", "--prefetch", "sh", "elsewhere"});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_NE(named.out.find("✗ sh: not a binary app (nothing to download)\n"), std::string::npos)
      << named.out;
  // Both named apps count as failures, including elsewhere, which the unnamed prefetch above
  // tolerated with exit status 0.
  EXPECT_EQ(named.err, "Error: 2 of 2 apps could not be prefetched\n");
}

}  // namespace
}  // namespace quillmere

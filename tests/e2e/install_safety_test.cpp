// Nothing a user wrote is lost: install keeps a file it cannot rewrite,
// shows and checks its changes, and the cache directory stays private and
// tidy. Runs the built binary in real repositories.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e/fault_support.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace quillmere {
namespace {

namespace stdfs = std::filesystem;
using testing::InitGitRepo;
using testing::ReadFile;
using testing::RunCmd;
using testing::RunQuillmere;
using testing::TempDir;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A repository the built-in configuration sees as one Typst project, so
// the root-only generators (.gitignore, hadolint.yaml, ...) all apply.
class BuiltInInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGitRepo(repo.path());
    repo.Write("doc.typ", "= Title\n");
  }
  testing::CmdResult install(std::vector<std::string> flags) {
    flags.insert(flags.begin(), "install");
    return RunQuillmere(flags, repo.path());
  }
  TempDir repo;
};

TEST_F(BuiltInInstall, BrokenExistingFileIsKeptAndTheRunFails) {
  // hadolint.yaml lists its own name among the files it replaces: it used
  // to be deleted before its generator failed on the broken YAML.
  const std::string broken = "ignored: [DL3008\n";
  repo.Write("hadolint.yaml", broken);
  repo.Write(".hadolint.yaml", "other: 1\n");
  auto r = install({"--skip-fix"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(ReadFile(repo.Sub("hadolint.yaml")), broken);
  EXPECT_TRUE(stdfs::exists(repo.Sub(".hadolint.yaml")));  // nothing of the entry is touched
  EXPECT_TRUE(contains(r.out, "⚠️  Error: failed to generate content")) << r.out;
  EXPECT_FALSE(contains(r.out, "Installation complete")) << r.out;
  EXPECT_TRUE(contains(r.err, "1 configuration file(s) failed to install")) << r.err;
  // The other entries still ran.
  EXPECT_TRUE(stdfs::exists(repo.Sub(".editorconfig")));
}

TEST_F(BuiltInInstall, UnterminatedMarkerKeepsEveryUserLine) {
  repo.Write(".gitignore",
             "build-output/\n# quillmere >>>\n/credentials.json\n# Mine\nnotes.txt\n");
  auto r = install({"--skip-fix"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  auto text = ReadFile(repo.Sub(".gitignore"));
  for (const char* line : {"build-output/\n", "/credentials.json\n", "notes.txt\n"}) {
    EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
  }
  EXPECT_TRUE(contains(text, "**/node_modules/")) << text;
}

TEST_F(BuiltInInstall, DryRunShowsDiffsAndCheckTellsWhetherFilesAreUpToDate) {
  repo.Write(".gitignore", "# Mine\nsecret.txt\n");
  repo.Write(".babelrc", "{}\n");

  auto dry = install({"--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(contains(dry.out, "--- a/.gitignore\n+++ b/.gitignore\n@@ ")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "\n # Mine\n secret.txt\n")) << dry.out;  // kept, as context
  EXPECT_TRUE(contains(dry.out, "\n+**/node_modules/\n")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "--- /dev/null\n+++ b/.editorconfig\n@@ -0,0 ")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "--- a/.babelrc\n+++ /dev/null\n@@ -1 +0,0 @@\n-{}\n")) << dry.out;

  struct Row {
    const char* when;
    int exitCode;
    std::vector<std::string> lines;
  } rows[] = {
      {"before install",
       1,
       {"❌ .gitignore: out of date\n", "❌ .editorconfig: missing\n",
        "❌ .babelrc: to be deleted\n"}},
      {"after install", 0, {"✅ Generated files are up to date\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.when);
    auto check = install({"--check"});
    EXPECT_EQ(check.exitCode, row.exitCode) << check.out << check.err;
    for (const auto& line : row.lines) EXPECT_TRUE(contains(check.out, line)) << check.out;
    EXPECT_FALSE(contains(check.out, "Running fix")) << check.out;
    if (row.exitCode == 0) break;
    // --check wrote nothing.
    EXPECT_EQ(ReadFile(repo.Sub(".gitignore")), "# Mine\nsecret.txt\n");
    EXPECT_FALSE(stdfs::exists(repo.Sub(".editorconfig")));
    auto real = install({"--skip-fix"});
    ASSERT_EQ(real.exitCode, 0) << real.out << real.err;
  }
}

TEST(InstallSafety, FullDiskKeepsTheUserFileAndFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir outer;
  std::string dir = outer.Sub("small");
  stdfs::create_directories(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting is not permitted here";
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  // A small repository without git's sample hooks, and a layer whose
  // generator returns more than the disk holds.
  testing::Sh(
      "git init -q --template= . && git config user.email t@example.com && "
      "git config user.name Test",
      dir);
  TempDir aside;
  std::string layer = aside.Write("layer.js", R"(
function getConfig(config) {
  return {...config,
    projectTypes: {any: {markers: ["**/marker.txt"]}},
    init: {"big.cfg": {otherFileNameList: ["big.cfg", "old.cfg"], content: () => "x".repeat(1 << 20)}},
    tools: {}};
}
)");
  testing::WriteFile(dir + "/marker.txt", "m\n");
  testing::WriteFile(dir + "/big.cfg", "mine\n");
  testing::WriteFile(dir + "/old.cfg", "old\n");
  auto r = RunQuillmere({"install", "--skip-fix", "--config", layer}, dir);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "failed to write file")) << r.out;
  EXPECT_EQ(ReadFile(dir + "/big.cfg"), "mine\n");
  EXPECT_EQ(ReadFile(dir + "/old.cfg"), "old\n");  // deleted only after a good write
  for (const auto& e : stdfs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(InstallSafety, FileNamesThatLeaveTheDirectoryAreRejected) {
  TempDir repo, aside;
  InitGitRepo(repo.path());
  repo.Write("marker.txt", "m\n");
  std::string layer = aside.Write("layer.js", R"(
function getConfig(config) {
  return {...config,
    projectTypes: {any: {markers: ["**/marker.txt"]}},
    init: {
      "../escape.cfg": {content: () => "x\n"},
      "good.cfg": {otherFileNameList: ["../victim.cfg"], content: () => "x\n"},
      "fine/ok.cfg": {content: () => "ok\n"},
    },
    tools: {}};
}
)");
  aside.Write("victim.cfg", "keep\n");
  auto r = RunQuillmere({"install", "--skip-fix", "--config", layer}, repo.path());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "invalid file name \"../escape.cfg\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "invalid file name \"../victim.cfg\"")) << r.out;
  EXPECT_FALSE(stdfs::exists(stdfs::path(repo.path()).parent_path() / "escape.cfg"));
  EXPECT_FALSE(stdfs::exists(repo.Sub("good.cfg")));
  EXPECT_EQ(ReadFile(aside.Sub("victim.cfg")), "keep\n");
  EXPECT_EQ(ReadFile(repo.Sub("fine/ok.cfg")), "ok\n");
}

// A repository with one cached lint tool whose script can do extra work
// (list its descriptors, damage the cache) and records every call.
class CachedLint : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGitRepo(repo.path());
    log = aside.Sub("calls.log");
    aside.Write("tool.sh", "#!/bin/sh\necho run >> '" + log + "'\n" + "[ -f '" +
                               aside.Sub("extra.sh") + "' ] && . '" + aside.Sub("extra.sh") +
                               "'\nexit 0\n");
    ::chmod(aside.Sub("tool.sh").c_str(), 0755);
    repo.Write("quillmere.ts", R"(
function getConfig(config: any): any {
  return {...config,
    apps: {...config.apps, tool: {shell: {name: ")" +
                                   aside.Sub("tool.sh") + R"("}}},
    projectTypes: {any: {markers: ["quillmere.ts"]}},
    tools: {tool: {name: "Tool", operations: {lint: {command: "tool", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}}},
  };
}
)");
    repo.Write("a.txt", "a\n");
  }
  testing::CmdResult lint(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e{"QUILLMERE_CACHE_DIR=" + cacheDir()};
    e.insert(e.end(), env.begin(), env.end());
    return RunQuillmere({"lint"}, repo.path(), e);
  }
  size_t calls() {
    std::ifstream in(log);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  std::string cacheDir() { return cache.Sub("c"); }
  TempDir repo, aside, cache;
  std::string log;
};

TEST_F(CachedLint, CacheRootIsCreatedPrivateAndASharedOneIsRefused) {
  auto first = lint();
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(modeOf(cacheDir()), 0700u);

  ::chmod(cacheDir().c_str(), 0777);
  auto open = lint();
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_TRUE(contains(open.err, "refusing to use cache directory " + cacheDir())) << open.err;
  EXPECT_TRUE(contains(open.err, "writable by others (mode 0777)")) << open.err;
  EXPECT_TRUE(contains(open.err, "set QUILLMERE_CACHE_DIR to a directory only you can write to"))
      << open.err;
  // Where the cache is still shows, so the user can find it.
  auto where = RunQuillmere({"cache", "path"}, repo.path(), {"QUILLMERE_CACHE_DIR=" + cacheDir()});
  EXPECT_EQ(where.exitCode, 0) << where.err;
  ::chmod(cacheDir().c_str(), 0700);

  if (::geteuid() != 0) return;  // another owner needs root to arrange
  ASSERT_EQ(::chown(cacheDir().c_str(), 65534, 65534), 0);
  auto foreign = lint();
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_TRUE(contains(foreign.err, "it is owned by user 65534, not by you")) << foreign.err;
  ASSERT_EQ(::chown(cacheDir().c_str(), 0, 0), 0);
}

TEST_F(CachedLint, FallbackCacheUnderTmpdirIsMadePrivate) {
  TempDir tmp;
  auto r = RunQuillmere(
      {"lint"}, repo.path(),
      {"QUILLMERE_CACHE_DIR", "HOME", "XDG_CACHE_HOME", "LOCALAPPDATA", "TMPDIR=" + tmp.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(modeOf(tmp.Sub("quillmere-cache")), 0700u);
}

TEST_F(CachedLint, UmaskDecidesTheModeOfEveryCacheFile) {
  auto r = RunCmd(
      {"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\"", testing::QuillmereBinary(), "lint"},
      repo.path(), {"HOME=" + cache.path(), "QUILLMERE_CACHE_DIR=" + cacheDir(), "CI"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  size_t files = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(cacheDir())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(modeOf(e.path().string()) & 077, 0u) << e.path();
  }
  EXPECT_GE(files, 2u);  // at least the result cache and the transformed configuration
}

// The libraries in our process keep descriptors of their own (random
// devices among them); none of them may reach a tool.
TEST(ToolDescriptors, ToolSeesOnlyTheStandardDescriptors) {
  TempDir repo, aside;
  InitGitRepo(repo.path());
  // ls is the tool itself, started directly: it lists its own descriptors,
  // which are 0-2 plus the one it opened to read the listing (3).
  repo.Write("quillmere.ts", R"(
function getConfig(config: any): any {
  return {...config,
    apps: {...config.apps, fds: {shell: {name: "sh", args: ["-c", "exec ls /proc/self/fd > ')" +
                                 aside.Sub("fds") + R"('", "sh"]}}},
    projectTypes: {any: {markers: ["quillmere.ts"]}},
    tools: {fds: {name: "fds", operations: {lint: {command: "fds", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}}},
  };
}
)");
  repo.Write("a.txt", "a\n");
  auto r = RunQuillmere({"lint"}, repo.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(aside.Sub("fds")), "0\n1\n2\n3\n");
}

TEST_F(CachedLint, OldTemporaryFilesAreCollected) {
  stdfs::create_directories(cacheDir() + "/projects");
  ::chmod(cacheDir().c_str(), 0700);
  std::string old = cacheDir() + "/projects/x.msgpack.tmp-0123abcd";
  std::string fresh = cacheDir() + "/projects/y.msgpack.tmp-4567ef01";
  std::string oldDownload = cacheDir() + "/tmp/download-123";
  std::string kept = cacheDir() + "/projects/old-but-not-temporary";
  for (const auto& f : {old, fresh, oldDownload, kept}) testing::WriteFile(f, "x");
  testing::Sh("touch -d '2 hours ago' '" + old + "' '" + oldDownload + "' '" + kept + "'");
  auto r = lint();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(stdfs::exists(old));
  EXPECT_FALSE(stdfs::exists(oldDownload));
  EXPECT_TRUE(stdfs::exists(fresh));  // may belong to a run still going
  EXPECT_TRUE(stdfs::exists(kept));
}

TEST_F(CachedLint, CacheFileTruncatedDuringARunIsAMiss) {
  ASSERT_EQ(lint().exitCode, 0);
  ASSERT_EQ(calls(), 1u);
  ASSERT_EQ(lint().exitCode, 0);
  ASSERT_EQ(calls(), 1u);  // a hit
  // Now the tool itself empties every cache file in place while the run
  // holds them, as another program might.
  aside.Write("extra.sh", "for f in '" + cacheDir() +
                              "'/projects/*; do [ -f \"$f\" ] && : > \"$f\"; done; true\n");
  repo.Write("a.txt", "changed\n");
  auto during = lint();
  EXPECT_EQ(during.exitCode, 0) << during.out << during.err;
  EXPECT_EQ(calls(), 2u);
  std::filesystem::remove(aside.Sub("extra.sh"));
  for (const auto& e : stdfs::directory_iterator(cacheDir() + "/projects")) {
    std::ofstream(e.path(), std::ios::trunc);
  }
  auto after = lint();
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(calls(), 3u);  // the emptied cache is a miss, not a crash
}

// A relative cache directory is taken against where quillmere started, so
// a tool that runs in its file's directory still finds its binary.
TEST(CacheDirectory, RelativeCacheDirServesToolsRunningElsewhere) {
  testing::HttpServer server;
  const std::string program = "#!/bin/sh\necho \"tool in $(pwd)\"\n";
  server.Serve("/tool", program);
  nlohmann::json extra = {{"apps", {{"tool", fault::BinaryApp(server.URL("/tool"), program)}}},
                          {"tools",
                           {{"tool",
                             {{"name", "tool"},
                              {"operations",
                               {{"lint",
                                 {{"command", "tool"},
                                  {"args", {"{file}"}},
                                  {"mode", "per-file"},
                                  {"workingDir", "file-dir"},
                                  {"globs", {"**/*.txt"}}}}}}}}}},
                          {"projectTypes", {{"any", {{"markers", {"**/*.txt"}}}}}}};
  TempDir repo;
  InitGitRepo(repo.path());
  repo.Write("quillmere.ts", "function getConfig(config: any): any {\n  const extra = " +
                                 extra.dump() + ";\n  return {...config, ...extra};\n}\n");
  repo.Write("deep/down/a.txt", "a\n");
  auto r = RunQuillmere({"lint"}, repo.path(), {"QUILLMERE_CACHE_DIR=rel-cache"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(stdfs::is_directory(repo.Sub("rel-cache/.bin/tool"))) << r.out;
  EXPECT_FALSE(stdfs::exists(repo.Sub("deep/down/rel-cache")));
  auto where = RunQuillmere({"cache", "path"}, repo.path(), {"QUILLMERE_CACHE_DIR=rel-cache"});
  EXPECT_EQ(where.out, repo.Sub("rel-cache") + "\n");
}

}  // namespace
}  // namespace quillmere

// lint and fix take the configuration from the repository's snapshot when
// nothing the scripts saw has changed, and load it again otherwise.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunQuillmere;

constexpr const char* kConfig = R"TS(
const label: string = "cfg";
console.log(label, facts().env.QM_SNAPSHOT_TEST ?? "unset");
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, ok: { shell: { name: "true" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { ok: { name: "ok", operations: { lint: { command: "ok", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } } },
  };
}
)TS";

class SnapshotRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitGitRepo(dir.path());
    dir.Write("quillmere.ts", kConfig);
    dir.Write("a.txt", "a\n");
  }
  // With debug logging, which tells where the configuration came from.
  testing::CmdResult lint(const std::string& value) {
    return RunQuillmere({"lint"}, dir.path(),
                        {"QUILLMERE_CACHE_DIR=" + cache.path(), "QM_SNAPSHOT_TEST=" + value,
                         "QUILLMERE_LOG_LEVEL=debug"});
  }
  bool hasSnapshot() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache.Sub("projects"), ec))
      if (e.path().extension() == ".config") return true;
    return false;
  }
  testing::TempDir dir;
  testing::TempDir cache;
};

bool fromSnapshot(const testing::CmdResult& r) {
  return (r.out + r.err).find("configuration from snapshot") != std::string::npos;
}

TEST_F(SnapshotRepo, ReusedWhileTheInputsStayAndReloadedWhenTheyChange) {
  auto first = lint("a");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_FALSE(fromSnapshot(first));
  EXPECT_NE(first.out.find("[JS LOG] [cfg a]\n"), std::string::npos) << first.out;
  EXPECT_TRUE(hasSnapshot());

  // Same inputs: the same console line, printed from the snapshot.
  auto again = lint("a");
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_TRUE(fromSnapshot(again)) << again.out << again.err;
  EXPECT_NE(again.out.find("[JS LOG] [cfg a]\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("🔧 Matched tools: ok\n"), std::string::npos) << again.out;

  // The script read this variable, so a new value loads again.
  auto other = lint("b");
  EXPECT_FALSE(fromSnapshot(other));
  EXPECT_NE(other.out.find("[JS LOG] [cfg b]\n"), std::string::npos) << other.out;

  // So does an edited layer.
  std::string edited = kConfig;
  edited.replace(edited.find("\"cfg\""), 5, "\"cfg2\"");
  dir.Write("quillmere.ts", edited);
  auto changed = lint("b");
  EXPECT_FALSE(fromSnapshot(changed));
  EXPECT_NE(changed.out.find("[JS LOG] [cfg2 b]\n"), std::string::npos) << changed.out;
  EXPECT_TRUE(fromSnapshot(lint("b")));
}

TEST_F(SnapshotRepo, ScriptsThatReadTheClockAreNeverRemembered) {
  std::string timed = kConfig;
  timed.replace(timed.find("const label"), 5, "if (Date.now() < 0) throw 1;\nconst");
  dir.Write("quillmere.ts", timed);
  for (int i = 0; i < 2; ++i) {
    auto r = lint("a");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fromSnapshot(r));
    EXPECT_NE(r.out.find("[JS LOG] [cfg a]\n"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(hasSnapshot());
}

TEST_F(SnapshotRepo, LocaleTimeZoneAndTheRealWorkingDirectoryAreInTheKey) {
  auto runWith = [&](const std::string& cwd, std::vector<std::string> env) {
    env.push_back("QUILLMERE_CACHE_DIR=" + cache.path());
    env.push_back("QUILLMERE_LOG_LEVEL=debug");
    return RunQuillmere({"lint"}, cwd, env);
  };
  std::string d = dir.path();
  ASSERT_EQ(runWith(d, {"TZ=UTC"}).exitCode, 0);
  EXPECT_TRUE(fromSnapshot(runWith(d, {"TZ=UTC"})));
  for (const char* changed : {"TZ=Asia/Tokyo", "LANG=de_DE.UTF-8", "LC_ALL=C"}) {
    SCOPED_TRACE(changed);
    EXPECT_FALSE(fromSnapshot(runWith(d, {"TZ=UTC", std::string(changed)})));
  }

  // The same path, through a symbolic link that now points elsewhere.
  dir.Write("one/x.txt", "x\n");
  dir.Write("two/x.txt", "x\n");
  testing::Sh("ln -s one cur", d);
  std::string link = d + "/cur";
  ASSERT_EQ(runWith(link, {"TZ=UTC", "PWD=" + link}).exitCode, 0);
  EXPECT_TRUE(fromSnapshot(runWith(link, {"TZ=UTC", "PWD=" + link})));
  testing::Sh("ln -sfn two cur", d);
  EXPECT_FALSE(fromSnapshot(runWith(link, {"TZ=UTC", "PWD=" + link})));
}

// A layer given as a pipe can be read once: the loader gets the same bytes
// the key was made of, and such a load is not remembered.
TEST_F(SnapshotRepo, PipeLayerIsReadOnce) {
  dir.Write("extra.ts",
            "console.log('from the pipe');\nfunction getConfig(c: any) { return c; }\n");
  for (int i = 0; i < 2; ++i) {
    auto r = testing::RunCmd(
        {"bash", "-c", testing::QuillmereBinary() + " lint --config <(cat extra.ts)"}, dir.path(),
        {"QUILLMERE_CACHE_DIR=" + cache.path(), "QUILLMERE_LOG_LEVEL=debug", "QM_SNAPSHOT_TEST=a"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[JS LOG] [from the pipe]"), std::string::npos) << r.out;
    EXPECT_FALSE(fromSnapshot(r));
  }
}

}  // namespace
}  // namespace quillmere

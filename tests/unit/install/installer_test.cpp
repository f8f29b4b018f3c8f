/*
 * Runs installer entries in a temporary repository root and checks the reported action, the error
 * and the files on disk. An entry pairs a file name with a script generator; the installer passes
 * it a context with the locations and any existing text, writes the returned value, then removes
 * the entry's alternative files. The tests cover this order, entries that are skipped or only
 * delete, dry runs, failures, refused names and the way a target is replaced. Many generators
 * count their calls in a script global, which shows whether they ran at all.
 */
#include <sys/stat.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "install/installer.hpp"
#include "support/support.hpp"

namespace quillmere::install {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// A repository root with its own engine; generators are script functions
// evaluated in that engine, as the loader would keep them.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = engine::Engine::NewWithFacts({}).value();
    // The counter has to exist before a counting generator runs. The fixture is built anew for
    // each test, so counts do not carry over.
    ASSERT_TRUE(vm->Run("globalThis.calls = 0;"));
  }

  // The value is stored together with the engine that evaluated it. The code need not yield a
  // function: one test passes a plain string to see it refused.
  std::shared_ptr<engine::ScriptFunction> fn(const std::string& code) {
    return std::make_shared<engine::ScriptFunction>(vm, vm->Eval(code).value());
  }
  config::ConfigInit entry(const std::string& code) {
    config::ConfigInit c;
    c.Content = fn(code);
    return c;
  }
  int calls() { return std::stoi(vm->ToString(vm->Eval("calls").value()).value()); }

  // The map is handed over by address. It belongs to the fixture, so it outlives the installers
  // that the tests create.
  Installer at(const std::string& cwd, std::vector<std::string> types = {"alpha"}) {
    return NewInstaller(root.path(), cwd, std::move(types), &configs, vm);
  }
  Installer atRoot(std::vector<std::string> types = {"alpha"}) {
    return at(root.path(), std::move(types));
  }

  // Installs one entry under its key in the map; at() throws if the test has not added that key.
  InstallResult install(const Installer& inst, const std::string& name, bool dryRun = false) {
    return inst.installConfig({}, name, configs.at(name), dryRun);
  }

  // Members are destroyed in reverse order: first the entries with their script values, then the
  // fixture's share of the engine, and the directory last.
  TempDir root;
  std::shared_ptr<engine::Engine> vm;
  config::MapOfConfigInit configs;
};

const char* kCounting = "(ctx) => { calls++; return 'new:' + (ctx.existingContent ?? '<none>') }";

TEST_F(InstallerTest, ContextObjectHasItsPropertiesInOrderAndOptionalOnesOnlyForARead) {
  // JSON.stringify writes these keys in the order they were set and leaves out undefined ones, so
  // comparing the whole text checks order and absence as well as values.
  configs["ctx.json"] = entry("(ctx) => JSON.stringify(ctx)");
  auto first = install(atRoot({"alpha", "beta"}), "ctx.json");
  EXPECT_EQ(first.Action, "created");
  EXPECT_FALSE(first.Err) << first.Err->message();
  const std::string p = root.path();
  EXPECT_EQ(ReadFile(p + "/ctx.json"), R"({"projectTypes":["alpha","beta"],"rootPath":")" + p +
                                           R"(","cwdPath":")" + p + R"(","isRoot":true})");

  root.Write("sub/ctx.json", "old");
  // This location has no project types, yet the entry applies, because it names none itself.
  auto second = install(at(p + "/sub", {}), "ctx.json");
  EXPECT_EQ(second.Action, "patched");
  EXPECT_EQ(ReadFile(p + "/sub/ctx.json"),
            R"({"projectTypes":[],"rootPath":")" + p + R"(","cwdPath":")" + p +
                R"(/sub","isRoot":false,"existingContent":"old","originalContent":"old",)"
                R"("existingPath":")" +
                p + R"(/sub/ctx.json"})");
}

TEST_F(InstallerTest, EntryForAnotherTypeIsSkippedWithoutTouchingAnything) {
  configs["go.cfg"] = entry(kCounting);
  configs["go.cfg"].ProjectTypes = {"golang", "rust"};
  configs["go.cfg"].OtherFileNameList = {"old.cfg"};
  root.Write("old.cfg", "keep");
  auto r = install(atRoot({"alpha"}), "go.cfg");
  EXPECT_EQ(r.Action, "skipped");
  // A skipped entry reports an empty path, not the path it would have written.
  EXPECT_EQ(r.FilePath, "");
  EXPECT_TRUE(r.DeletedFiles.empty());
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(stdfs::exists(root.Sub("old.cfg")));
  EXPECT_FALSE(stdfs::exists(root.Sub("go.cfg")));
  // One shared type is enough.
  EXPECT_EQ(install(atRoot({"rust"}), "go.cfg").Action, "created");
}

TEST_F(InstallerTest, RootOnlyEntryFromSubProjectWritesTheRootFileOncePerLocation) {
  // The generator appends its own location to the existing text, so the file records both runs.
  // From pkg it adds /pkg:false; from the root the sliced path is empty and it adds :true, which
  // also shows that the second run read the first one's output.
  configs[".ignore"] = entry(
      "(ctx) => (ctx.existingContent ?? '') + ctx.cwdPath.slice(ctx.rootPath.length) + ':' + "
      "ctx.isRoot + '\\n'");
  configs[".ignore"].RootOnly = true;
  const std::string sub = root.path() + "/pkg";
  stdfs::create_directories(sub);

  auto fromSub = install(at(sub), ".ignore");
  EXPECT_EQ(fromSub.Action, "created");
  EXPECT_EQ(fromSub.FilePath, root.path() + "/.ignore");
  auto fromRoot = install(atRoot(), ".ignore");
  EXPECT_EQ(fromRoot.Action, "patched");
  EXPECT_EQ(ReadFile(root.path() + "/.ignore"), "/pkg:false\n:true\n");
  EXPECT_FALSE(stdfs::exists(sub + "/.ignore"));
}

TEST_F(InstallerTest, DeleteOnlyEntryDeletesExistingAlternativesAndCallsNothing) {
  struct Row {
    std::vector<std::string> present;
    const char* action;
  } rows[] = {
      {{}, "skipped"}, {{".babelrc"}, "deleted"}, {{".babelrc", "cfg/babel.js"}, "deleted"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.present.size());
    // Each row gets its own directory, so files of an earlier row cannot count as present.
    TempDir dir;
    for (const auto& f : row.present) dir.Write(f, "x");
    config::ConfigInit c;
    c.DeleteOnly = true;
    c.OtherFileNameList = {".babelrc", "missing.js", "cfg/babel.js"};
    // A generator is set although it must not run; the counter checked after the loop proves that
    // it did not.
    c.Content = fn(kCounting);
    config::MapOfConfigInit only{{"deprecated", c}};
    auto r = NewInstaller(dir.path(), dir.path(), {}, &only, vm)
                 .installConfig({}, "deprecated", c, false);
    EXPECT_EQ(r.Action, row.action);
    EXPECT_FALSE(r.Err);
    std::vector<std::string> want;
    // The rows name their files in the order of OtherFileNameList, because the deletions are
    // reported in that order, with missing names left out.
    for (const auto& f : row.present) want.push_back(dir.path() + "/" + f);
    EXPECT_EQ(r.DeletedFiles, want);
    for (const auto& f : row.present) EXPECT_FALSE(stdfs::exists(dir.Sub(f))) << f;
    EXPECT_FALSE(stdfs::exists(dir.Sub("deprecated")));
  }
  EXPECT_EQ(calls(), 0);
}

TEST_F(InstallerTest, DryRunCallsTheGeneratorButWritesAndDeletesNothing) {
  configs["a.cfg"] = entry(kCounting);
  configs["a.cfg"].OtherFileNameList = {"a.yml"};
  configs["b/c.cfg"] = entry(kCounting);
  root.Write("a.cfg", "old");
  root.Write("a.yml", "alt");
  auto results = atRoot().InstallAll({}, true).value();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Action, "patched");
  // In a dry run this list holds what a real run would delete; the file itself is still there, as
  // checked below.
  EXPECT_EQ(results[0].DeletedFiles, std::vector<std::string>{root.path() + "/a.yml"});
  EXPECT_EQ(results[1].Action, "created");
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(ReadFile(root.Sub("a.cfg")), "old");
  EXPECT_TRUE(stdfs::exists(root.Sub("a.yml")));
  // The second entry needs the directory b, and a dry run does not create that either.
  EXPECT_FALSE(stdfs::exists(root.Sub("b")));
}

// A dry run keeps what it would write, and later entries (the same root
// file from another location) read that instead of the disk.
TEST_F(InstallerTest, DryRunPlansTheFilesAsARealRunWouldLeaveThem) {
  configs["a.cfg"] = entry(kCounting);
  configs["a.cfg"].RootOnly = true;
  configs["a.cfg"].OtherFileNameList = {"a.yml"};
  root.Write("a.yml", "alt");
  stdfs::create_directories(root.Sub("pkg"));
  PlannedFiles planned;
  auto first = at(root.Sub("pkg")).InstallAll({}, true, &planned).value();
  auto second = atRoot().InstallAll({}, true, &planned).value();
  EXPECT_EQ(first[0].Action, "created");
  EXPECT_EQ(second[0].Action, "patched");
  EXPECT_EQ(second[0].DeletedFiles, std::vector<std::string>{});  // already planned away
  // A path is listed once, at its first planning: the second run changes the text of a.cfg without
  // adding the path again.
  EXPECT_EQ(planned.order, (std::vector<std::string>{root.Sub("a.cfg"), root.Sub("a.yml")}));
  EXPECT_EQ(planned.content.at(root.Sub("a.cfg")), "new:new:<none>");
  // A present key with nullopt means a planned removal, which differs from a path the plan does
  // not hold.
  EXPECT_EQ(planned.content.at(root.Sub("a.yml")), std::nullopt);
  EXPECT_FALSE(stdfs::exists(root.Sub("a.cfg")));
}

TEST_F(InstallerTest, ReturnedValueIsWrittenInItsStringForm) {
  struct Row {
    const char* code;
    const char* want;
  } rows[] = {
      {"() => {}", "undefined"},   {"() => null", "null"},
      {"() => 42", "42"},          {"() => ({})", "[object Object]"},
      {"() => ['a', 'b']", "a,b"}, {"() => 'caf\\u00e9\\n'", "caf\xc3\xa9\n"},
  };
  // The rows share one target, so from the second row on the generator replaces the text of the
  // row before. The escape in the last row is resolved by the script engine and reaches the file
  // as two UTF-8 bytes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    configs["out.txt"] = entry(row.code);
    auto r = install(atRoot(), "out.txt");
    EXPECT_FALSE(r.Err) << r.Err->message();
    EXPECT_EQ(ReadFile(root.Sub("out.txt")), row.want);
  }
}

TEST_F(InstallerTest, FailingEntriesReportTheirErrorAndTheOthersGoOn) {
  configs["a-throws"] = entry("() => { throw new Error('boom') }");
  configs["b-ok"] = entry("() => 'fine'");
  configs["c-no-content"] = config::ConfigInit{};
  configs["d-not-a-function"] = entry("'text'");
  // value() succeeds although entries fail: their errors are in the individual results, not in the
  // outcome of the whole call.
  auto results = atRoot().InstallAll({}, false).value();
  ASSERT_EQ(results.size(), 4u);
  struct Row {
    const char* name;
    const char* error;  // empty: none
  } rows[] = {
      {"a-throws",
       "failed to generate content: failed to call content function: Error: boom (line 1)"},
      {"b-ok", ""},
      {"c-no-content", "failed to generate content: content is not a script value"},
      {"d-not-a-function", "failed to generate content: content is not a callable function"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(results[i].ConfigName, rows[i].name);
    // The action tells what was to be done, not that it worked. It is created for the failing
    // entries too, so a caller has to look at Err.
    EXPECT_EQ(results[i].Action, "created");
    EXPECT_EQ(results[i].Err ? results[i].Err->message() : "", rows[i].error);
    // An empty expected error compares equal to the terminator, so the file must exist exactly
    // when no error is expected.
    EXPECT_EQ(stdfs::exists(root.Sub(rows[i].name)), *rows[i].error == '\0');
  }
  EXPECT_EQ(ReadFile(root.Sub("b-ok")), "fine");
}

TEST_F(InstallerTest, DirectoryAtTheTargetIsReplacedAndTheWriteFails) {
  configs["conf.d"] = entry(kCounting);
  stdfs::create_directories(root.Sub("conf.d"));
  auto r = install(atRoot(), "conf.d");
  // A target that exists but is not a file gives replaced instead of patched. The generator still
  // runs, and the failure comes only from the write, which leaves the directory in place.
  EXPECT_EQ(r.Action, "replaced");
  EXPECT_EQ(calls(), 1);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(),
            "failed to write file: write " + root.path() + "/conf.d: is a directory");
  EXPECT_TRUE(stdfs::is_directory(root.Sub("conf.d")));
}

TEST_F(InstallerTest, EntryListingItsOwnNameRewritesItAndDeletesOnlyTheOthers) {
  configs["eslint.config.ts"] = entry(kCounting);
  // The entry's own name is among its alternatives. Deleting it after the write would remove the
  // new file, so it must be passed over and left out of DeletedFiles.
  configs["eslint.config.ts"].OtherFileNameList = {".eslintrc.json", "eslint.config.ts"};
  root.Write("eslint.config.ts", "mine");
  root.Write(".eslintrc.json", "{}");
  auto r = install(atRoot(), "eslint.config.ts");
  EXPECT_EQ(r.Action, "patched");
  EXPECT_EQ(r.DeletedFiles, (std::vector<std::string>{root.path() + "/.eslintrc.json"}));
  EXPECT_EQ(ReadFile(root.Sub("eslint.config.ts")), "new:mine");
  EXPECT_FALSE(stdfs::exists(root.Sub(".eslintrc.json")));
}

// The new text is computed before anything is touched: a generator that
// fails on the user's file leaves the file and its alternatives alone.
TEST_F(InstallerTest, FailingGeneratorLeavesEveryFileOfTheEntry) {
  configs["hadolint.yaml"] = entry("(ctx) => { throw new Error('bad yaml') }");
  // The target's own name is listed here as well, so neither the write nor the removal step may
  // reach the user's file.
  configs["hadolint.yaml"].OtherFileNameList = {".hadolint.yaml", "hadolint.yaml"};
  root.Write("hadolint.yaml", "mine: [");
  root.Write(".hadolint.yaml", "other");
  auto r = install(atRoot(), "hadolint.yaml");
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(r.DeletedFiles.empty());
  EXPECT_EQ(ReadFile(root.Sub("hadolint.yaml")), "mine: [");
  EXPECT_EQ(ReadFile(root.Sub(".hadolint.yaml")), "other");
}

TEST_F(InstallerTest, FailedRemovalOfAnAlternativeIsReportedAfterTheWrite) {
  configs["a.cfg"] = entry(kCounting);
  configs["a.cfg"].OtherFileNameList = {"busy"};
  // A file inside makes the directory impossible to remove, since the removal does not descend
  // into it. The new a.cfg stays written all the same, and only the removal is reported as an
  // error.
  root.Write("busy/inside", "x");
  auto r = install(atRoot(), "a.cfg");
  EXPECT_EQ(r.Action, "created");
  ASSERT_TRUE(r.Err);
  const std::string busy = root.path() + "/busy";
  EXPECT_EQ(r.Err->message(),
            "failed to remove " + busy + ": remove " + busy + ": directory not empty");
  EXPECT_TRUE(r.DeletedFiles.empty());
  EXPECT_EQ(ReadFile(root.Sub("a.cfg")), "new:<none>");
}

// The target written through a link to one of its alternatives: that file
// now holds the new text and stays.
TEST_F(InstallerTest, AlternativeHoldingTheWrittenTextIsKept) {
  configs["lefthook.yaml"] = entry(kCounting);
  configs["lefthook.yaml"].OtherFileNameList = {".lefthook.yml", "lefthook.json"};
  root.Write(".lefthook.yml", "real");
  root.Write("lefthook.json", "{}");
  // The relative link target is resolved from the link's own directory. Writing lefthook.yaml
  // therefore changes .lefthook.yml, and deleting that alternative afterwards would lose the new
  // text and leave the link dangling.
  stdfs::create_symlink(".lefthook.yml", root.Sub("lefthook.yaml"));
  auto r = install(atRoot(), "lefthook.yaml");
  EXPECT_FALSE(r.Err) << r.Err->message();
  EXPECT_EQ(r.DeletedFiles, std::vector<std::string>{root.Sub("lefthook.json")});
  EXPECT_EQ(ReadFile(root.Sub("lefthook.yaml")), "new:real");
  EXPECT_EQ(ReadFile(root.Sub(".lefthook.yml")), "new:real");
}

// Names are judged by their segments between slashes. /etc/passwd fails for its empty first
// segment and dir/ for its empty last one, while .gitignore passes, because only a segment that is
// exactly one or two dots is refused.
TEST(CheckFileName, KeepsNamesInsideTheirDirectory) {
  struct Row {
    const char* name;
    bool ok;
  } rows[] = {
      {".gitignore", true},   {".vscode/settings.json", true},
      {"a/b/c.cfg", true},    {"", false},
      {"..", false},          {".", false},
      {"../x", false},        {"a/../../x", false},
      {"/etc/passwd", false}, {"a//b", false},
      {"a/./b", false},       {"dir/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CheckFileName(row.name).has_value(), row.ok);
  }
}

TEST_F(InstallerTest, EntryWithABadNameTouchesNothing) {
  configs["../out.cfg"] = entry(kCounting);
  configs["ok.cfg"] = entry(kCounting);
  // Here the entry's name is fine and only an alternative is bad. That is enough to refuse the
  // whole entry before its generator runs.
  configs["ok.cfg"].OtherFileNameList = {"../../victim"};
  auto results = atRoot().InstallAll({}, false).value();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].Err);
  EXPECT_EQ(results[0].Err->message(),
            "invalid file name \"../out.cfg\": no empty, \".\" or \"..\" path segments allowed");
  ASSERT_TRUE(results[1].Err);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(results[1].Err->message().rfind("invalid alternative of ok.cfg: ", 0), 0u);
  EXPECT_EQ(calls(), 0);
  EXPECT_FALSE(stdfs::exists(root.Sub("ok.cfg")));
}

// Files are replaced by rename: the old file's mode survives, a symbolic
// link keeps pointing at the file that gets the new text, and no temporary
// file is left behind.
TEST_F(InstallerTest, WritesReplaceAtomicallyKeepingModeAndLinks) {
  configs["private.cfg"] = entry(kCounting);
  configs["linked.cfg"] = entry(kCounting);
  configs[".vscode/settings.json"] = entry(kCounting);
  root.Write("private.cfg", "secret");
  ::chmod(root.Sub("private.cfg").c_str(), 0600);
  root.Write("shared/real.cfg", "real");
  stdfs::create_symlink("shared/real.cfg", root.Sub("linked.cfg"));

  auto results = atRoot().InstallAll({}, false).value();
  for (const auto& r : results) EXPECT_FALSE(r.Err) << r.ConfigName << ": " << r.Err->message();

  struct stat st {};
  ASSERT_EQ(::stat(root.Sub("private.cfg").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(root.Sub("private.cfg")), "new:secret");
  EXPECT_TRUE(stdfs::is_symlink(root.Sub("linked.cfg")));
  EXPECT_EQ(ReadFile(root.Sub("shared/real.cfg")), "new:real");
  ASSERT_EQ(::stat(root.Sub(".vscode/settings.json").c_str(), &st), 0);
  // This file did not exist before, so there is no mode to keep and it gets 0644; its directory
  // was created along the way.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A temporary file left beside a target in the root would raise this count.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(root.path())) ++entries;
  EXPECT_EQ(entries, 4u);  // private.cfg, linked.cfg, shared, .vscode
}

// A generator defined in another engine (an earlier layer) runs there and
// gets the context as data of its own engine.
TEST_F(InstallerTest, GeneratorRunsInTheEngineThatDefinedIt) {
  auto layer = engine::Engine::NewWithFacts({}).value();
  ASSERT_TRUE(layer->Run("globalThis.marker = 'layer-one';"));
  config::ConfigInit c;
  // The marker exists only in this engine, so running the function in the fixture's engine would
  // fail on an unknown name. Array.isArray confirms that the project types arrive as a real array.
  c.Content = std::make_shared<engine::ScriptFunction>(
      layer, layer->Eval("(ctx) => marker + ':' + Array.isArray(ctx.projectTypes)").value());
  configs["m.txt"] = c;
  auto r = install(atRoot(), "m.txt");
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(ReadFile(root.Sub("m.txt")), "layer-one:true");
}

}  // namespace
}  // namespace quillmere::install

/*
 * Exercises a per-project cache of lint and fix passes against real temporary directories: the key
 * that empties it, what gets recorded, and how it is saved, pruned and cleared. The fixture holds
 * a repository, a cache directory and a captured log. A typical test opens a cache, asks
 * ShouldRun, reports passes with AfterLint or AfterFix, calls Save, and opens a second cache to
 * see what survived. State is checked both in memory, through Snapshot, and by decoding the files
 * on disk. Passes reach a later cache through the disk, so Save has to come before the next open.
 * Further tests run many threads over one cache, or damage the files kept beside the main one.
 */
#include "cache/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "state/stat_memo.hpp"
#include "state/store.hpp"
#include "support/support.hpp"

namespace quillmere::cache {
namespace {

// "f" + to_string(i), written so that GCC 12 sees no overlapping copy.
std::string numbered(std::string_view prefix, size_t i) {
  std::string s(prefix);
  s.append(std::to_string(i));
  return s;
}

using quillmere::testing::TempDir;
using quillmere::testing::WriteFile;
using ::testing::HasSubstr;

// Collects log output in memory so that tests can search it. Both methods take the lock, since
// worker threads may log while another thread reads.
class CaptureSink : public logger::Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    // Lines are joined in arrival order and nothing is cleared between caches, so a search sees
    // the output of each cache the test has opened so far.
    text_.append(line);
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    // Returns a copy made under the lock; a reference would let the caller read while Write
    // appends.
    return text_;
  }

 private:
  // Mutable so that the const text() can lock it.
  mutable std::mutex mu_;
  std::string text_;
};

// Stands in for the configuration encoder: tool names and lint commands.
Result<std::string> encodeTools(const config::Config& cfg) {
  // One lint command gives "{eslint:eslint,}"; a tool without a lint operation keeps its name and
  // an empty command, as in "{tsc:,}". Changing either the name or the command therefore changes
  // the invalidation key.
  std::string out = "{";
  for (const auto& [name, tool] : cfg.Tools) {
    out += name + ":";
    auto it = tool.Operations.find("lint");
    if (it != tool.Operations.end()) out += it->second.Command;
    out += ",";
  }
  return out + "}";
}

// Builds the smallest configuration the tests need: one tool with one lint command. Passing
// another command is how tests get a different invalidation key.
config::Config configWith(const std::string& tool, const std::string& command) {
  config::Config cfg;
  cfg.Tools[tool].Name = tool;
  cfg.Tools[tool].Operations["lint"].Command = command;
  return cfg;
}

// A fixed time, 20000 days after the clock's epoch, so that LastPruned can be compared exactly and
// pruning does not depend on when the tests run.
TimePoint t0() { return TimePoint(std::chrono::hours(24 * 20000)); }

// Gives each test its own repository and cache directory, kept apart so that cache files do not
// appear among the checked files. The sink is declared before the logger because members are built
// in declaration order and the logger is made from the sink.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() : sink(std::make_shared<CaptureSink>()), log(sink, logger::Level::Debug) {}

  // Opens the cache as a full run does, with the clock frozen at the given time. It can be called
  // repeatedly in one test; each call loads whatever earlier caches saved for the same repository.
  std::unique_ptr<Cache> open(const config::Config& cfg = configWith("eslint", "eslint"),
                              const InvalidateOnFiles& inv = {},
                              const std::vector<std::string>& selected = {}, TimePoint now = t0()) {
    // The frozen clock captures the time by value, because the cache keeps calling it after this
    // function has returned.
    auto c = NewCache(cacheDir.path(), repo.path(), inv, selected, log, cfg, encodeTools,
                      [now] { return now; });
    EXPECT_TRUE(c) << c.error().message();
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and null is returned. The racy window is then set to zero: test files are
    // written moments before they are hashed, and with the default window their stamps would not
    // be believed.
    if (!c) return nullptr;
    (*c)->hasher().SetRacyWindow(0);
    return std::move(*c);
  }

  // A cache opened as a run over a few named files opens it: the memo left
  // alone, the file looked up through its slots when they serve.
  std::unique_ptr<Cache> openSmall(const config::Config& cfg = configWith("eslint", "eslint")) {
    // The preload is made for the same two directories as the cache and is moved into it, so each
    // small run needs a fresh one.
    auto preload = PreloadCache(cacheDir.path(), repo.path(), std::nullopt, 1,
                                FileHasher::kRacyWindowNs, false);
    auto c = NewCache(
        cacheDir.path(), repo.path(), {}, {}, log, cfg, encodeTools, [] { return t0(); },
        std::move(preload));
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return nullptr;
    (*c)->hasher().SetRacyWindow(0);
    return std::move(*c);
  }

  // Creates or overwrites a repository file and returns its path in the form ShouldRun and the
  // After methods take. Calling it again with the same name plays the part of an edit.
  std::string file(const std::string& rel, const std::string& content = "x") {
    return repo.Write(rel, content);
  }
  // The main cache file, located from the cache directory and the repository path; the journal and
  // slots found by beside() are named after it.
  std::string mainFile() const { return state::ProjectFile(cacheDir.path(), repo.path()); }
  std::string beside(std::string_view ext) const { return state::SiblingFile(mainFile(), ext); }

  TempDir repo;
  TempDir cacheDir;
  std::shared_ptr<CaptureSink> sink;
  logger::Logger log;
};

// Pins the exact byte string behind the key. A change in the order or in the "(missing)" marker
// would change the key of existing caches and so empty them.
TEST(InvalidationKey, HashesThePiecesInOrderWithNothingBetween) {
  TempDir repo;
  repo.Write("conf/.eslintrc", "rules");
  config::Config cfg = configWith("eslint", "eslint");
  InvalidateOnFiles inv{{"eslint", {"conf/.eslintrc", "absent.json"}},
                        {"black", {"pyproject.toml"}}};
  auto key =
      calculateInvalidationKey(cfg, encodeTools, inv, repo.path(), {"ruff", "eslint"}, "1.2.3");
  ASSERT_TRUE(key) << key.error().message();
  // Tools in ascending order (black, eslint), their files sorted, then the
  // selected tools sorted; tool names of invalidateOn are not hashed.
  std::string want = std::string("1.2.3") + *encodeTools(cfg) + "pyproject.toml(missing)" +
                     "absent.json(missing)" + "conf/.eslintrc" + "rules" + "eslint" + "ruff";
  // For these inputs the hashed text is
  // "1.2.3{eslint:eslint,}pyproject.toml(missing)absent.json(missing)conf/.eslintrcruleseslintruff":
  // an existing file adds its name and content, an absent one its name and the marker.
  EXPECT_EQ(*key, sha256::HexOf(want));
  // A SHA-256 digest is 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(key->size(), 64u);
}

// Varies one input at a time against a base key, so that a failure points at the input that was
// ignored.
TEST(InvalidationKey, ChangesWithEachInput) {
  TempDir repo;
  repo.Write("cfg.json", "a");
  config::Config cfg = configWith("eslint", "eslint");
  InvalidateOnFiles inv{{"eslint", {"cfg.json", "later.json"}}};
  auto keyOf = [&](const config::Config& c, const InvalidateOnFiles& i,
                   const std::vector<std::string>& sel, std::string_view version = "1") {
    auto k = calculateInvalidationKey(c, encodeTools, i, repo.path(), sel, version);
    EXPECT_TRUE(k);
    return k ? *k : std::string();
  };
  const std::string base = keyOf(cfg, inv, {});
  EXPECT_EQ(keyOf(cfg, inv, {}), base);
  EXPECT_NE(keyOf(cfg, inv, {}, "2"), base) << "version";
  EXPECT_NE(keyOf(configWith("eslint", "eslint --fix"), inv, {}), base) << "configuration";
  EXPECT_NE(keyOf(cfg, inv, {"eslint"}), base) << "--tools";
  EXPECT_EQ(keyOf(cfg, inv, {"b", "a"}), keyOf(cfg, inv, {"a", "b"})) << "--tools order";
  // The two file names are also given in reverse order here, so this covers their sorting as well
  // as the tool name.
  EXPECT_EQ(keyOf(cfg, {{"other", {"later.json", "cfg.json"}}}, {}), base)
      << "tool names are not hashed";
  repo.Write("cfg.json", "b");
  EXPECT_NE(keyOf(cfg, inv, {}), base) << "invalidateOn content";
  // The first content is put back so that the appearance of later.json is the sole difference from
  // the base key. The new file is empty on purpose: the key must still change, because the
  // "(missing)" marker goes away.
  repo.Write("cfg.json", "a");
  repo.Write("later.json", "");
  EXPECT_NE(keyOf(cfg, inv, {}), base) << "a missing file that appears";
}

// An encoder error has to stop the computation and come back with context, since a key built
// without the configuration would miss later configuration changes.
TEST(InvalidationKey, EncoderFailureIsReported) {
  ConfigEncoder failing = [](const config::Config&) -> Result<std::string> { return Fail("boom"); };
  auto k = calculateInvalidationKey({}, failing, {}, "/r", {});
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "failed to marshal config: boom");
}

TEST(RelativePath, FollowsTheUsualRules) {
  // These paths need not exist: the result is worked out from the text alone. Repeated slashes and
  // "." are cleaned first, so "/r/./a//b" under "/r/" gives "a/b", and "/r" seen from "/r/x/y"
  // takes two steps up. An absolute path cannot be paired with a relative one, and "../x" to "y"
  // fails because it would need the name of the current directory.
  const struct {
    std::string base, target, want;  // want empty: error
  } cases[] = {
      {"/r", "/r/a/b.ts", "a/b.ts"},
      {"/r/", "/r/./a//b", "a/b"},
      {"/r", "/r", "."},
      {"/r/x", "/r/y/z", "../y/z"},
      {"/r/x/y", "/r", "../.."},
      {"/r", "a.ts", ""},
      {"r", "/r/a", ""},
      {"a", "a/b", "b"},
      {"../x", "y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.target);
    auto r = relativePath(c.base, c.target);
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "Rel: can't make " + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

// Follows passes through a save and a reload, then checks each reason for which a file must be
// checked again.
TEST_F(CacheTest, SecondRunSkipsWhatPassedAndReadsItFromTheFile) {
  std::string a = file("src/a.ts", "let a = 1;\n");
  std::string b = file("b.ts", "let b = 2;\n");
  {
    auto c = open();
    EXPECT_EQ(c->path(), cacheDir.path() + "/projects/" + sha256::HexOf(repo.path()) + ".msgpack");
    EXPECT_TRUE(c->ShouldRun(a, "eslint", "lint", true));
    EXPECT_TRUE(c->ShouldRun(b, "eslint", "lint", true));
    ASSERT_TRUE(c->AfterLint(a, "eslint", true));
    ASSERT_TRUE(c->AfterLint(a, "eslint", true));  // recorded once
    ASSERT_TRUE(c->Save());
    // Both misses come from the two ShouldRun calls; AfterLint does not count.
    EXPECT_EQ(c->GetStats().Misses, 2);
    EXPECT_EQ(c->GetStats().Hits, 0);
  }
  auto c = open();
  auto snap = c->Snapshot();
  ASSERT_TRUE(snap);
  // Just one entry: b.ts was asked about but no pass was reported for it, and asking alone records
  // nothing.
  ASSERT_EQ(snap->Entries.size(), 1u);
  EXPECT_EQ(snap->Entries["src/a.ts"], (FileEntry{sha256::HexOf("let a = 1;\n"), {"eslint"}, {}}));
  EXPECT_EQ(snap->ProjectPath, repo.path());
  EXPECT_EQ(snap->InvalidationKey, c->invalidationKey());

  EXPECT_FALSE(c->ShouldRun(a, "eslint", "lint", true)) << "passed before";
  EXPECT_TRUE(c->ShouldRun(a, "tsc", "lint", true)) << "another tool";
  EXPECT_TRUE(c->ShouldRun(a, "eslint", "fix", true)) << "fix looks at the fix list";
  EXPECT_TRUE(c->ShouldRun(b, "eslint", "lint", true)) << "no entry";
  EXPECT_TRUE(c->ShouldRun(repo.path() + "/gone.ts", "eslint", "lint", true));
  file("src/a.ts", "let a = 10;\n");
  EXPECT_TRUE(c->ShouldRun(a, "eslint", "lint", true)) << "edited";
  // This cache counts from zero. The hit is the repeated eslint check; the five misses are another
  // tool, the fix list, the file without an entry, the absent file and the edited one.
  EXPECT_EQ(c->GetStats().Hits, 1);
  EXPECT_EQ(c->GetStats().Misses, 5);

  // After passing on the new content the entry starts afresh.
  ASSERT_TRUE(c->AfterLint(a, "tsc", true));
  // The earlier eslint pass belonged to the old content, so it is dropped together with the old
  // hash instead of being carried over beside tsc.
  EXPECT_EQ(c->Snapshot()->Entries["src/a.ts"],
            (FileEntry{sha256::HexOf("let a = 10;\n"), {"tsc"}, {}}));
}

// A pass vouches for the content the tool saw: the identity taken before
// the tool ran. Whatever happened to the file meanwhile decides.
TEST_F(CacheTest, LintRecordsOnlyTheContentTheToolSaw) {
  // Each row changes the file between Identify and AfterLint and says whether the pass may still
  // be kept.
  struct Row {
    std::string name;
    bool racyWindow;                                    // stamps taken just now cannot vouch
    std::function<void(const std::string&)> meanwhile;  // while the tool "runs"
    bool recorded;
  } rows[] = {
      {"untouched", false, [](const std::string&) {}, true},
      {"untouched, racy stamp", true, [](const std::string&) {}, true},
      {"edited to a new size", false,
       [](const std::string& f) { WriteFile(f, "let a = 2; // edited\n"); }, false},
      {"edited, same size, racy stamp", true,
       [](const std::string& f) { WriteFile(f, "let b = 1;\n"); }, false},
      {"rewritten with the same bytes", false,
       [](const std::string& f) { WriteFile(f, "let a = 1;\n"); }, true},
      {"removed", false, [](const std::string& f) { std::filesystem::remove(f); }, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Written anew for each row, since the row before may have edited or removed it.
    std::string a = file("a.ts", "let a = 1;\n");
    auto c = open();
    // With the window back at its default, a stamp this recent proves nothing, so the contents
    // must be compared. The same-size row depends on this: "let a = 1;" and "let b = 1;" have
    // equal length.
    if (r.racyWindow) c->hasher().SetRacyWindow(FileHasher::kRacyWindowNs);
    auto before = c->Identify(a);
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_EQ(before->hexText(), sha256::HexOf("let a = 1;\n"));
    r.meanwhile(a);
    // Succeeds in each row, even when the file is gone: declining to record a pass is a normal
    // outcome and not an error. The caller learns of it through the absent entry.
    ASSERT_TRUE(c->AfterLint(a, "eslint", true, *before));
    auto entries = c->Snapshot()->Entries;
    if (r.recorded) {
      EXPECT_EQ(entries["a.ts"], (FileEntry{sha256::HexOf("let a = 1;\n"), {"eslint"}, {}}));
    } else {
      EXPECT_EQ(entries.count("a.ts"), 0u) << "the next run checks it";
    }
    // Drops anything stored for the project, so that the next row starts from an empty cache.
    ASSERT_TRUE(ClearAll(cacheDir.path()));
  }
}

// Uses a named pipe, on which a plain open for reading blocks. The file type has to be checked
// before the file is opened, or this test hangs instead of failing.
TEST_F(CacheTest, SpecialFilesAreNeverReadNorRecorded) {
  std::string fifo = repo.path() + "/pipe.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto c = open();
  // Opening a FIFO for reading would wait for a writer forever.
  auto id = c->Identify(fifo);
  ASSERT_FALSE(id);
  EXPECT_THAT(id.error().message(), HasSubstr("not a regular file"));
  // AfterFix needs the hash of the new content, so here it must return an error and leave no entry
  // behind.
  EXPECT_FALSE(c->AfterFix(fifo, "prettier", true));
  EXPECT_EQ(c->Snapshot()->Entries.count("pipe.ts"), 0u);
}

TEST(ExecutablesIdentity, NamesEachProgramWithItsStamp) {
  TempDir dir;
  std::string tool = dir.Write("bin/qm-tool", "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  // The tool is called "lint" and its command names the app "app"; the identity follows that
  // command to the app's program.
  config::Config cfg = configWith("lint", "app");
  cfg.Tools["other"].Operations["lint"].Command = "managed";
  // The program is given by bare name, and the app's own PATH leads to the temporary bin
  // directory, so the test does not depend on what is installed on the host.
  cfg.Apps["app"].Shell = config::AppConfigShell{"qm-tool", {}, {{"PATH", dir.path() + "/bin"}}};
  cfg.Apps["managed"].Binary.emplace();
  std::string first = ExecutablesIdentity(cfg, dir.path(), {});
  // The explicit length of 4 keeps the NUL inside the expected text; built from the bare literal,
  // the string would end at "app".
  EXPECT_THAT(first, HasSubstr(std::string("app\0", 4) + tool + '\0'));
  EXPECT_THAT(first, ::testing::Not(HasSubstr("managed"))) << "pinned digests are in the config";
  // "other" leads to the managed app alone, which contributes nothing, so the result is empty.
  EXPECT_EQ(ExecutablesIdentity(cfg, dir.path(), {"other"}), "") << "only the selected tools";
  WriteFile(tool, "#!/bin/sh\n# v2\n");
  EXPECT_NE(ExecutablesIdentity(cfg, dir.path(), {}), first);
  std::filesystem::remove(tool);
  // A program that cannot be found still leaves a record, so installing it later changes the
  // identity. The length is 3 for "app", 1 for the NUL, 9 for "(missing)" and 1 for the newline:
  // 14.
  EXPECT_EQ(ExecutablesIdentity(cfg, dir.path(), {}), std::string("app\0(missing)\n", 14));
}

// The last argument of ShouldRun and the After methods says whether the tool's cache is enabled.
// When it is false the tool must run, and reporting its pass succeeds without touching the entry.
TEST_F(CacheTest, DisabledToolCacheRunsAndRecordsNothing) {
  std::string a = file("a.ts");
  auto c = open();
  ASSERT_TRUE(c->AfterLint(a, "eslint", true));
  EXPECT_TRUE(c->ShouldRun(a, "eslint", "lint", false));
  EXPECT_TRUE(c->AfterLint(a, "tsc", false));
  EXPECT_TRUE(c->AfterFix(a, "prettier", false));
  // ShouldRun was called just once, with the cache disabled, so neither counter may have moved.
  EXPECT_EQ(c->GetStats().Hits + c->GetStats().Misses, 0);
  EXPECT_EQ(c->Snapshot()->Entries["a.ts"], (FileEntry{sha256::HexOf("x"), {"eslint"}, {}}));
}

// Covers both outcomes of a fix: unchanged content adds to the entry, while changed content
// replaces it.
TEST_F(CacheTest, FixThatChangesTheFileResetsItsEntry) {
  std::string a = file("a.ts", "ugly");
  auto c = open();
  ASSERT_TRUE(c->AfterLint(a, "eslint", true));
  ASSERT_TRUE(c->AfterFix(a, "gofmt", true));
  // Reporting the same pass twice must leave a single "gofmt" in the list.
  ASSERT_TRUE(c->AfterFix(a, "gofmt", true));
  EXPECT_EQ(c->Snapshot()->Entries["a.ts"],
            (FileEntry{sha256::HexOf("ugly"), {"eslint"}, {"gofmt"}}))
      << "an unchanged file keeps its lint record";

  EXPECT_TRUE(c->ShouldRun(a, "prettier", "fix", true));
  file("a.ts", "pretty!");  // what the fix tool writes
  // The hash no longer matches the entry, so the eslint and gofmt passes both go and prettier
  // alone remains. Keeping the lint pass would let content skip a check it was never given.
  ASSERT_TRUE(c->AfterFix(a, "prettier", true));
  EXPECT_EQ(c->Snapshot()->Entries["a.ts"],
            (FileEntry{sha256::HexOf("pretty!"), {}, {"prettier"}}));
  EXPECT_THAT(sink->text(), HasSubstr("file modified by fix, resetting lint cache"));
  EXPECT_THAT(sink->text(), HasSubstr(R"("file":"a.ts","tool":"prettier")"));
  EXPECT_TRUE(c->ShouldRun(a, "eslint", "lint", true));
  EXPECT_FALSE(c->ShouldRun(a, "prettier", "fix", true));
}

// A different lint command gives a different key, and passes stored under the old key must not be
// used.
TEST_F(CacheTest, ChangedKeyEmptiesTheCache) {
  std::string a = file("a.ts");
  std::string oldKey;
  {
    auto c = open();
    oldKey = c->invalidationKey();
    ASSERT_TRUE(c->AfterLint(a, "eslint", true));
    ASSERT_TRUE(c->Save());
  }
  // The encoded configuration goes from "{eslint:eslint,}" to "{eslint:eslint --strict,}", which
  // is enough to change the key.
  auto c = open(configWith("eslint", "eslint --strict"));
  EXPECT_TRUE(c->Snapshot()->Entries.empty());
  EXPECT_EQ(c->Snapshot()->InvalidationKey, c->invalidationKey());
  std::string logs = sink->text();
  EXPECT_THAT(logs, HasSubstr("invalidation key mismatch, resetting cache"));
  EXPECT_THAT(logs,
              HasSubstr("\"old\":\"" + oldKey + "\",\"new\":\"" + c->invalidationKey() + "\""));
  EXPECT_THAT(logs, HasSubstr("\"component\":\"cache\""));
  // Editing the configuration is ordinary use, so the reset must not be logged as a warning.
  EXPECT_THAT(logs, ::testing::Not(HasSubstr("WARN")));
}

TEST_F(CacheTest, CorruptFileIsReplacedByFreshData) {
  std::string path = state::ProjectFile(cacheDir.path(), repo.path());
  // The byte 0xc1 is unused in MessagePack, so decoding fails at the first byte. The space after
  // the escape matters: a hex escape takes in each hex digit that follows it, and the "d" of the
  // next word is one.
  WriteFile(path, "\xc1 definitely not msgpack");
  auto c = open();
  EXPECT_THAT(sink->text(), HasSubstr("failed to load cache, creating new"));
  EXPECT_THAT(sink->text(), HasSubstr("failed to decode cache: "));
  ASSERT_TRUE(c->Snapshot());
  EXPECT_TRUE(c->Snapshot()->Entries.empty());
  // Fresh data counts as pruned at the time of opening, so the first prune is due more than a day
  // later.
  EXPECT_EQ(c->Snapshot()->LastPruned, t0());
  ASSERT_TRUE(c->Save());
  EXPECT_TRUE(state::DecodeCacheFile(quillmere::testing::ReadFile(path)));
}

// Checks both sides of the limit: at exactly 24 hours nothing is pruned, one nanosecond later it
// is.
TEST_F(CacheTest, PrunesDeletedFilesOnlyAfterMoreThanADay) {
  const struct {
    const char* name;
    std::chrono::nanoseconds since;
    bool prunes;
  } cases[] = {
      {"exactly 24 hours", std::chrono::hours(24), false},
      {"24 hours and 1 ns", std::chrono::hours(24) + std::chrono::nanoseconds(1), true},
  };
  file("kept.ts");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string key;
    {
      // Opened just to learn the key. The file written by hand below must carry it, or the next
      // open would reset the entries before pruning could be seen.
      auto c = open();
      key = c->invalidationKey();
    }
    CacheFile stored{key, repo.path(), t0(), {}};
    // "h1" is not the hash of kept.ts, yet the entry must survive: pruning asks whether the file
    // exists and not whether its content still matches.
    stored.Entries["kept.ts"] = FileEntry{"h1", {"eslint"}, {}};
    stored.Entries["deleted.ts"] = FileEntry{"h2", {"eslint"}, {}};
    std::string path = state::ProjectFile(cacheDir.path(), repo.path());
    WriteFile(path, *state::EncodeCacheFile(stored));

    // The second case relies on TimePoint counting nanoseconds; a coarser unit would cut the extra
    // nanosecond off and leave exactly 24 hours.
    TimePoint now = t0() + std::chrono::duration_cast<TimePoint::duration>(tc.since);
    auto c = open(configWith("eslint", "eslint"), {}, {}, now);
    // Read before any call to Save, so a change seen here was written by opening the cache.
    auto onDisk = state::DecodeCacheFile(quillmere::testing::ReadFile(path));
    ASSERT_TRUE(onDisk);
    if (tc.prunes) {
      EXPECT_EQ(c->Snapshot()->Entries.size(), 1u);
      EXPECT_EQ(c->Snapshot()->Entries.count("kept.ts"), 1u);
      EXPECT_EQ(c->Snapshot()->LastPruned, now);
      EXPECT_EQ(*onDisk, *c->Snapshot()) << "saved at once";
      EXPECT_THAT(sink->text(), HasSubstr(R"("removed":1)"));
    } else {
      EXPECT_EQ(c->Snapshot()->Entries.size(), 2u);
      EXPECT_EQ(*onDisk, stored) << "not rewritten";
    }
  }
}

TEST_F(CacheTest, ErrorsAreReportedWithTheirCause) {
  std::string a = file("a.ts");
  // Built directly and not through NewCache, so it holds no data. Reporting and saving must return
  // an error, ShouldRun must let the tool run, and Prune must simply return.
  Cache empty(state::ProjectFile(cacheDir.path(), repo.path()), repo.path(), "k", log);
  EXPECT_EQ(empty.markPassed(a, "t", "lint").error().message(), "cache data is nil");
  EXPECT_EQ(empty.AfterFix(a, "t", true).error().message(), "cache data is nil");
  EXPECT_EQ(empty.Save().error().message(), "cache data is nil");
  EXPECT_TRUE(empty.ShouldRun(a, "t", "lint", true));
  empty.Prune();

  auto c = open();
  EXPECT_EQ(c->AfterLint("a.ts", "t", true).error().message(),
            "failed to get relative path: Rel: can't make a.ts relative to " + repo.path());
  // ShouldRun has no way to return an error, so it logs the cause and answers true: a file it
  // cannot place is checked and not skipped.
  EXPECT_TRUE(c->ShouldRun("a.ts", "t", "lint", true));
  EXPECT_THAT(sink->text(), HasSubstr("failed to get relative path"));
  EXPECT_EQ(c->AfterFix(repo.path() + "/none.ts", "t", true).error().message(),
            "failed to hash file: open " + repo.path() + "/none.ts: no such file or directory");
}

TEST_F(CacheTest, SaveWritesAtomicallyWithTheUmask) {
  std::string a = file("a.ts");
  auto c = open();
  ASSERT_TRUE(c->AfterLint(a, "eslint", true));
  // With umask 027 a file created as 0666 ends up as 0640. The old mask is restored before the
  // first assertion, since a failing ASSERT returns at once and the umask is shared by the whole
  // process.
  mode_t old = ::umask(027);
  auto st = c->Save();
  ::umask(old);
  ASSERT_TRUE(st) << st.error().message();
  struct stat info {};
  ASSERT_EQ(::stat(c->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  for (const auto& e : std::filesystem::directory_iterator(cacheDir.path() + "/projects"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
        << "no temporary file left behind";

  // The cache directory vanished since the cache was opened: Save recreates it.
  std::filesystem::remove_all(cacheDir.path() + "/projects");
  // A new pass gives Save something to write; with nothing recorded it may leave the disk alone.
  ASSERT_TRUE(c->AfterLint(a, "tsc", true));
  EXPECT_TRUE(c->Save());
  // A file where the directory should be.
  std::filesystem::remove_all(cacheDir.path() + "/projects");
  // A regular file now occupies the name of the directory, so creating the directory fails
  // whatever the user's permissions.
  WriteFile(cacheDir.path() + "/projects", "");
  ASSERT_TRUE(c->AfterLint(a, "prettier", true));
  EXPECT_THAT(c->Save().error().message(), HasSubstr("failed to create cache directory: "));
}

// Eight threads record under their own tool names for the same 24 files. The contents stay the
// same throughout, so no entry may be reset and each must end with eight lint and eight fix
// passes.
TEST_F(CacheTest, ConcurrentWorkersAndSavesKeepEveryRecord) {
  constexpr int kFiles = 24;
  constexpr int kThreads = 8;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(file(numbered("f", i).append(".ts"), std::to_string(i)));
  auto c = open();
  {
    // The threads join when this vector is destroyed at the end of the block, so the checks below
    // run after the last update.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        std::string lint = numbered("lint", t);
        std::string fix = numbered("fix", t);
        for (const auto& f : files) {
          c->ShouldRun(f, lint, "lint", true);
          EXPECT_TRUE(c->AfterLint(f, lint, true));
          EXPECT_TRUE(c->AfterFix(f, fix, true));
          // Half of the threads save after each file, so that saves overlap with recording in the
          // others.
          if (t % 2 == 0) {
            EXPECT_TRUE(c->Save());
          }
          // The files all exist, so a prune running among the updates must remove nothing.
          c->Prune();
        }
      });
    }
  }
  ASSERT_TRUE(c->Save());
  auto snap = c->Snapshot();
  ASSERT_EQ(snap->Entries.size(), static_cast<size_t>(kFiles));
  for (const auto& [rel, e] : snap->Entries) {
    EXPECT_EQ(e.Lint.size(), static_cast<size_t>(kThreads)) << rel;
    EXPECT_EQ(e.Fix.size(), static_cast<size_t>(kThreads)) << rel;
  }
  // 24 files times 8 threads makes 192 ShouldRun calls, each counted once as a hit or a miss; a
  // smaller sum would mean a lost update.
  EXPECT_EQ(c->GetStats().Hits + c->GetStats().Misses, kFiles * kThreads);
  auto onDisk = state::DecodeCacheFile(quillmere::testing::ReadFile(c->path()));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, *snap);
}

// Does through the batch calls what the test above does file by file, with one path that cannot be
// hashed among the rest.
TEST_F(CacheTest, ToolsRecordingManyFilesAtOnceKeepEveryPass) {
  // Enough files for several slices per call, so that slices of different
  // tools take the lock in turns while checks and saves go on.
  constexpr int kFiles = 1100;
  constexpr int kTools = 4;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(file(numbered("d" + std::to_string(i % 7) + "/f", i), std::to_string(i)));
  // One file is not there: it has no identity and is never recorded.
  files.push_back(repo.path() + "/gone.ts");
  auto c = open();
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kTools; ++t)
      workers.emplace_back([&, t] {
        std::string tool = numbered("tool", t);
        // Atomic, so that the count holds whichever threads the callback is called from.
        std::atomic<int> failed{0};
        auto before = c->IdentifyAll(files, 4, [&](size_t, const Error&) { ++failed; });
        EXPECT_EQ(failed.load(), 1);
        // There is no error callback here: the absent file was already reported by IdentifyAll and
        // is passed over for want of an identity.
        c->AfterLintAll(files, tool, true, before, 4);
        // Errors carry the index into the list. The absent file was added last, so the one index
        // allowed is 1100.
        c->AfterFixAll(files, tool + "-fix", true, 4,
                       [&](size_t i, const Error&) { EXPECT_EQ(i, files.size() - 1); });
        EXPECT_TRUE(c->Save());
        for (int i = 0; i < kFiles; i += 97) c->ShouldRun(files[i], tool, "lint", true);
      });
  }
  ASSERT_TRUE(c->Save());
  auto snap = c->Snapshot();
  ASSERT_EQ(snap->Entries.size(), static_cast<size_t>(kFiles));
  for (const auto& [rel, e] : snap->Entries) {
    EXPECT_EQ(e.Lint.size(), static_cast<size_t>(kTools)) << rel;
    EXPECT_EQ(e.Fix.size(), static_cast<size_t>(kTools)) << rel;
  }
  // File 10 lies in d3 because 10 % 7 is 3, and its content is "10". This checks that a hash ends
  // up with its own file when the work is done in slices.
  EXPECT_EQ(snap->Entries["d3/f10"].ContentHash, sha256::HexOf("10"));
  auto onDisk = state::DecodeCacheFile(quillmere::testing::ReadFile(c->path()));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, *snap);
}

// Two caches over the same project save to the same path while a reader keeps decoding it; each
// read must find a complete file.
TEST_F(CacheTest, TwoCachesSavingAtOnceNeverExposeAHalfWrittenFile) {
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i)
    files.push_back(file(numbered("d/f", i).append(".ts"), std::to_string(i)));
  auto first = open();
  auto second = open();
  for (const auto& f : files) {
    ASSERT_TRUE(first->AfterLint(f, "eslint", true));
    ASSERT_TRUE(second->AfterLint(f, "tsc", true));
  }
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  {
    std::jthread reader([&] {
      while (!done) {
        std::string bytes = quillmere::testing::ReadFile(first->path());
        // Empty reads are not counted, since the reader may start before anything has been saved.
        if (!bytes.empty() && !state::DecodeCacheFile(bytes)) ++badReads;
        std::string memo = quillmere::testing::ReadFile(state::StatMemoFile(first->path()));
        if (!memo.empty() && !state::ParseStatMemo(memo, 0)) ++badReads;
      }
    });
    std::vector<std::jthread> writers;
    for (Cache* c : {first.get(), second.get()}) {
      writers.emplace_back([c] {
        for (int i = 0; i < 40; ++i) EXPECT_TRUE(c->Save());
      });
    }
    // The order matters. Clearing the vector joins the writers, so the reader overlaps the last
    // save; done must then be set before the block ends, because joining the reader would
    // otherwise wait on its loop forever.
    writers.clear();
    done = true;
  }
  EXPECT_EQ(badReads, 0);
  auto onDisk = state::DecodeCacheFile(quillmere::testing::ReadFile(first->path()));
  ASSERT_TRUE(onDisk);
  // The saves are not merged: the last one to finish replaces the file, so it equals one of the
  // two snapshots as a whole.
  EXPECT_TRUE(*onDisk == *first->Snapshot() || *onDisk == *second->Snapshot());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(cacheDir.path() + "/projects"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list of three names also rules out a journal, not just temporary files.
  EXPECT_THAT(names,
              ::testing::ElementsAre(fs::Base(first->path()),
                                     fs::Base(state::SiblingFile(first->path(), state::kSlotsExt)),
                                     fs::Base(state::StatMemoFile(first->path()))))
      << "no temporary file left behind";
}

// A run about a few named files reads and writes no stat memo, whose size
// follows the repository: the memo stays byte for byte as the last whole
// run left it, while the results of the run are recorded as ever.
TEST_F(CacheTest, ARunThatLeavesTheMemoAloneRecordsResultsAndKeepsTheMemo) {
  std::string a = file("a.ts", "let a = 1;\n");
  std::string b = file("b.ts", "let b = 2;\n");
  {
    auto c = open();
    ASSERT_TRUE(c->AfterLint(a, "eslint", true));
    ASSERT_TRUE(c->Save());
  }
  const std::string memoFile =
      state::StatMemoFile(state::ProjectFile(cacheDir.path(), repo.path()));
  const std::string memo = quillmere::testing::ReadFile(memoFile);
  ASSERT_FALSE(memo.empty());
  // Makes the memo's record of a.ts out of date, so the small run has to notice the edit without
  // help from it.
  file("a.ts", "let a = 10;\n");
  {
    auto preload = PreloadCache(cacheDir.path(), repo.path(), std::nullopt, 1,
                                FileHasher::kRacyWindowNs, false);
    auto c = NewCache(
        cacheDir.path(), repo.path(), {}, {}, log, configWith("eslint", "eslint"), encodeTools,
        [] { return t0(); }, std::move(preload));
    ASSERT_TRUE(c) << c.error().message();
    (*c)->hasher().SetRacyWindow(0);
    EXPECT_TRUE((*c)->ShouldRun(a, "eslint", "lint", true)) << "edited";
    ASSERT_TRUE((*c)->AfterLint(a, "eslint", true));
    ASSERT_TRUE((*c)->AfterLint(b, "eslint", true));
    ASSERT_TRUE((*c)->Save());
  }
  EXPECT_EQ(quillmere::testing::ReadFile(memoFile), memo);
  // A full run reads the untouched memo again. Its old record of a.ts must not hide the pass on
  // the new content.
  auto c = open();
  EXPECT_FALSE(c->ShouldRun(a, "eslint", "lint", true));
  EXPECT_FALSE(c->ShouldRun(b, "eslint", "lint", true));
}

// Counts real file reads to show that content hashes are reused between tools and between calls.
TEST_F(CacheTest, ManyToolsOverOneUnchangedFileReadItOnce) {
  std::string a = file("a.ts", "const x = 1;\n");
  auto c = open();
  for (int i = 0; i < 5; ++i) {
    std::string tool = numbered("t", i);
    EXPECT_TRUE(c->ShouldRun(a, tool, "lint", true));
    ASSERT_TRUE(c->AfterLint(a, tool, true));
    EXPECT_FALSE(c->ShouldRun(a, tool, "lint", true));
  }
  // Fifteen calls shared one read, because the file's stamp did not change. This needs the zero
  // racy window set by open().
  EXPECT_EQ(c->hasher().Reads(), 1);

  // A rewrite is noticed through the file's stamp, whoever made it.
  file("a.ts", "const x = 22;\n");
  EXPECT_TRUE(c->ShouldRun(a, "t0", "lint", true));
  EXPECT_EQ(c->hasher().Reads(), 2);
  // A fix is never answered from the memo.
  ASSERT_TRUE(c->AfterFix(a, "prettier", true));
  // The third read happens although the stamp is the same as at the second, since a fix tool may
  // have just written the file.
  EXPECT_EQ(c->hasher().Reads(), 3);
}

// A file can be written twice within one tick of its timestamp and look unchanged. While the stamp
// is that recent the hash is not kept, so three calls mean three reads.
TEST(FileHasher, NeverRemembersAFileChangedJustBeforeReadingIt) {
  TempDir dir;
  std::string f = dir.Write("a", "1");
  FileHasher h;  // default racy window
  for (int i = 0; i < 3; ++i) ASSERT_EQ(*h.Hash(f), sha256::HexOf("1"));
  EXPECT_EQ(h.Reads(), 3);
}

TEST(ClearCache, RemovesProjectsOrOneProjectAndToleratesMissing) {
  TempDir cache;
  // The cache directory is still empty here; clearing what is not there counts as success.
  EXPECT_TRUE(ClearAll(cache.path()));
  EXPECT_TRUE(ClearProject(cache.path(), "/repo"));

  WriteFile(state::ProjectFile(cache.path(), "/repo"), "x");
  WriteFile(state::ProjectFile(cache.path(), "/other"), "y");
  // Lies outside the projects directory and stands for other cached data, which clearing the
  // results must leave in place.
  WriteFile(cache.path() + "/.bin/tool", "z");
  ASSERT_TRUE(ClearProject(cache.path(), "/repo"));
  EXPECT_FALSE(std::filesystem::exists(state::ProjectFile(cache.path(), "/repo")));
  EXPECT_TRUE(std::filesystem::exists(state::ProjectFile(cache.path(), "/other")));
  ASSERT_TRUE(ClearAll(cache.path()));
  EXPECT_FALSE(std::filesystem::exists(cache.path() + "/projects"));
  EXPECT_TRUE(std::filesystem::exists(cache.path() + "/.bin/tool"));

  // With a regular file as the cache directory, the paths below it fail in a way other than "not
  // found", so the failure is reported and not taken for an empty cache.
  std::string notADir = cache.Write("file", "");
  EXPECT_THAT(ClearProject(notADir, "/repo").error().message(),
              HasSubstr("failed to remove project cache: remove "));
  EXPECT_THAT(ClearAll(notADir).error().message(),
              HasSubstr("failed to remove projects cache directory: remove "));
}

}  // namespace
}  // namespace quillmere::cache

namespace quillmere::cache {
namespace {

// A run that records a few entries writes them beside the file, whose size
// follows the repository; the next runs, small or large, read them over it,
// and a save of more entries (or a prune) folds them into the file.
TEST_F(CacheTest, SmallSavesGoToTheJournalUntilALargerSaveFoldsThemIn) {
  // Runs in stages that build on each other: a whole file, two small saves, reads by both kinds of
  // run, a large save, and at last a prune.
  std::string a = file("a.ts", "a");
  std::string b = file("b.ts", "b");
  {
    auto c = open();
    ASSERT_TRUE(c->AfterLint(a, "eslint", true));
    ASSERT_TRUE(c->Save());
  }
  // A file written whole has its slots beside it, which find each entry.
  auto slotsServe = [&] {
    // The slots are read against the main file's current stamp, so they are accepted just when
    // they describe this version of it. Each decoded entry is then looked up through them and
    // compared.
    struct stat st {};
    ASSERT_EQ(::stat(mainFile().c_str(), &st), 0);
    auto slots = state::CacheSlots::Read(beside(state::kSlotsExt), fs::StampOf(st));
    ASSERT_TRUE(slots);
    auto decoded = state::DecodeCacheFile(quillmere::testing::ReadFile(mainFile()));
    ASSERT_TRUE(decoded);
    auto view = CacheFileView::OpenProbed(::open(mainFile().c_str(), O_RDONLY), mainFile(),
                                          st.st_size, std::move(*slots));
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_EQ((*view)->Size(), decoded->Entries.size());
    for (const auto& [rel, e] : decoded->Entries) EXPECT_EQ((*view)->FindEntry(rel), e) << rel;
  };
  slotsServe();
  const std::string before = quillmere::testing::ReadFile(mainFile());
  EXPECT_FALSE(std::filesystem::exists(beside(state::kJournalExt)));
  // The second round records another tool for the same file. It has to read the first round's
  // journal, or b.ts would lose its eslint pass.
  for (int round = 0; round < 2; ++round) {
    auto c = openSmall();
    EXPECT_FALSE(c->ShouldRun(a, "eslint", "lint", true));
    ASSERT_TRUE(c->AfterLint(b, round == 0 ? "eslint" : "tsc", true));
    ASSERT_TRUE(c->Save());
    EXPECT_EQ(quillmere::testing::ReadFile(mainFile()), before) << "the file is left as it was";
    EXPECT_TRUE(std::filesystem::exists(beside(state::kJournalExt)));
    slotsServe();
  }
  // Nothing is recorded in this loop, so both kinds of run see the same disk state and their saves
  // must leave the main file as it is.
  for (bool small : {true, false}) {
    SCOPED_TRACE(small ? "small run" : "large run");
    auto c = small ? openSmall() : open();
    EXPECT_FALSE(c->ShouldRun(a, "eslint", "lint", true));
    EXPECT_FALSE(c->ShouldRun(b, "eslint", "lint", true));
    EXPECT_FALSE(c->ShouldRun(b, "tsc", "lint", true));
    EXPECT_EQ(c->GetStats().Hits, 3);
    EXPECT_EQ(c->Snapshot()->Entries.size(), 2u);
    ASSERT_TRUE(c->Save());
    EXPECT_EQ(quillmere::testing::ReadFile(mainFile()), before) << "nothing recorded";
  }

  // More entries than a journal takes: the file is rewritten, journal in it.
  {
    auto c = open();
    for (size_t i = 0; i < 1100; ++i)
      ASSERT_TRUE(c->AfterLint(file(numbered("many/f", i), "m"), "eslint", true));
    ASSERT_TRUE(c->Save());
  }
  EXPECT_FALSE(std::filesystem::exists(beside(state::kJournalExt)));
  auto onDisk = state::DecodeCacheFile(quillmere::testing::ReadFile(mainFile()));
  ASSERT_TRUE(onDisk);
  // The 1100 new entries join a.ts and b.ts.
  EXPECT_EQ(onDisk->Entries.size(), 1102u);
  EXPECT_EQ(onDisk->Entries["b.ts"], (FileEntry{sha256::HexOf("b"), {"eslint", "tsc"}, {}}));
  slotsServe();

  // A prune sees journaled entries as the file's own.
  std::string d = file("d.ts", "d");
  {
    // Opened small and given one entry, so that d.ts is in the journal and not in the main file
    // when the prune comes.
    auto c = openSmall();
    ASSERT_TRUE(c->AfterLint(d, "eslint", true));
    ASSERT_TRUE(c->Save());
  }
  ASSERT_TRUE(std::filesystem::exists(beside(state::kJournalExt)));
  std::filesystem::remove(d);
  std::filesystem::remove(a);
  // 25 hours after the last prune, so opening prunes. One deleted file is known from the journal
  // and the other from the main file, and both must go.
  auto c = open(configWith("eslint", "eslint"), {}, {}, t0() + std::chrono::hours(25));
  auto snap = c->Snapshot();
  EXPECT_EQ(snap->Entries.count("d.ts") + snap->Entries.count("a.ts"), 0u);
  // 1102 entries in the file, one more in the journal, two removed.
  EXPECT_EQ(snap->Entries.size(), 1101u);
  EXPECT_FALSE(std::filesystem::exists(beside(state::kJournalExt)));
  EXPECT_EQ(state::DecodeCacheFile(quillmere::testing::ReadFile(mainFile())).value(), *snap);
  slotsServe();
}

// Whatever happened to the files beside the cache file, no lookup answers
// from what they no longer vouch for.
TEST_F(CacheTest, DamagedOrStaleJournalAndSlotsAreNeverTrusted) {
  // Each case stores v1 as passed in the main file and v2 in the journal, damages one file, and
  // asks which version still counts as passed.
  std::string a = file("a.ts", "v1");
  // b's content is a's first one, so that a's entry taken for b's would pass.
  std::string b = file("b.ts", "v1");
  auto rewrite = [](const std::string& path, const std::function<std::string(std::string)>& f) {
    // Writes the file anew even when f returns the same bytes. The case of another file version
    // needs that: its content is identical, so the new stamp is all that tells the journal it no
    // longer belongs.
    ASSERT_TRUE(fs::WriteFileAtomic(path, f(quillmere::testing::ReadFile(path))));
  };
  // journalUsed says whether v2's pass should still count after the damage; slotsMislead marks the
  // case where a small run cannot find an entry that is there.
  const struct {
    const char* name;
    std::function<void()> damage;
    bool journalUsed;
    bool slotsMislead = false;  // a small run finds b's entry nowhere
  } cases[] = {
      {"as written", [] {}, true},
      {"torn journal",
       [&] {
         rewrite(beside(state::kJournalExt),
                 [](std::string s) { return s.substr(0, s.size() / 2); });
       },
       false},
      {"flipped byte in the journal",
       [&] {
         rewrite(beside(state::kJournalExt), [](std::string s) {
           // Changes one bit near the end and keeps the length, so a length check alone would not
           // notice.
           s[s.size() - 3] ^= 1;
           return s;
         });
       },
       false},
      {"journal over another version of the file",
       [&] { rewrite(mainFile(), [](std::string s) { return s; }); }, false},
      {"slots pointing at other entries",
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(mainFile().c_str(), &st), 0);
         auto view = CacheFileView::Open(quillmere::testing::ReadFile(mainFile()));
         ASSERT_TRUE(view);
         std::vector<std::string_view> keys;
         std::vector<uint32_t> offsets;
         (*view)->Slots(keys, offsets);
         // Swaps the places of the two entries while the stamp stays valid, so the slots look
         // current. A lookup must compare the key it finds there, or b.ts would be answered with
         // the entry of a.ts.
         std::reverse(offsets.begin(), offsets.end());
         ASSERT_TRUE(
             state::CacheSlots::Write(beside(state::kSlotsExt), fs::StampOf(st), keys, offsets));
       },
       true, true},
      {"garbage slots", [&] { WriteFile(beside(state::kSlotsExt), "quillmere-slots 1 00\n"); },
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::filesystem::remove_all(cacheDir.path() + "/projects");
    file("a.ts", "v1");
    {
      auto c = open();
      ASSERT_TRUE(c->AfterLint(a, "eslint", true));
      ASSERT_TRUE(c->AfterLint(b, "eslint", true));
      ASSERT_TRUE(c->Save());
    }
    // The journal says v2 passed; the file, v1.
    file("a.ts", "v2");
    {
      // Saved by a small run, so v2 goes to the journal and the main file keeps v1.
      auto c = openSmall();
      ASSERT_TRUE(c->AfterLint(a, "eslint", true));
      ASSERT_TRUE(c->Save());
    }
    tc.damage();
    // Neither run saves, so the large run meets the same damaged files as the small one.
    for (bool small : {true, false}) {
      SCOPED_TRACE(small ? "small run" : "large run");
      auto c = small ? openSmall() : open();
      file("a.ts", "v2");
      // Exactly one of the two versions counts as passed: v2 if the journal is used, v1 if the
      // main file stands alone. The opposite answer would skip a check on the strength of a record
      // that no longer holds.
      EXPECT_EQ(c->ShouldRun(a, "eslint", "lint", true), !tc.journalUsed);
      file("a.ts", "v1");
      EXPECT_EQ(c->ShouldRun(a, "eslint", "lint", true), tc.journalUsed)
          << "v1's pass stands unless the journal replaced it";
      EXPECT_TRUE(c->ShouldRun(a, "tsc", "lint", true));
      // b.ts is recorded in the main file alone, so a bad journal does not affect it. With
      // misleading slots the small run checks it again, which costs time but hides nothing, while
      // the large run still finds its entry.
      EXPECT_EQ(c->ShouldRun(b, "eslint", "lint", true), small && tc.slotsMislead);
    }
  }
}

}  // namespace
}  // namespace quillmere::cache

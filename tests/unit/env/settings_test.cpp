/*
 * Checks how environment variables become settings: variable names, integer limits, the timings
 * switch, the log level and the cache directories. Most tests are tables whose rows set their
 * variables through a ScopedEnv living for one loop pass. The getters therefore have to read the
 * environment on each call; a value remembered from one row would fail a later one.
 */
#include "env/settings.hpp"
#include "support/support.hpp"

#include "base/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace quillmere::env {
namespace {

using quillmere::testing::ScopedEnv;

TEST(Settings, VariableNamesComeFromTheProgramName) {
  EXPECT_EQ(CacheDirVar().Name, "QUILLMERE_CACHE_DIR");
  EXPECT_EQ(LogLevelVar().Name, "QUILLMERE_LOG_LEVEL");
  EXPECT_EQ(MaxCmdLengthVar().Name, "QUILLMERE_MAX_CMD_LENGTH");
  EXPECT_EQ(MaxErrorCommandDisplayVar().Name, "QUILLMERE_MAX_ERROR_CMD_DISPLAY");
  EXPECT_EQ(MaxParallelWorkersVar().Name, "QUILLMERE_MAX_PARALLEL_WORKERS");
  EXPECT_EQ(TimingsVar().Name, "QUILLMERE_TIMINGS");
}

// Zero, negative numbers, words and the empty string all give the default. Parsing is strict about
// spaces but not about a sign: " 8" falls back to 4 while "+8" is 8.
TEST(Settings, IntegerSettingsFallBackToTheirDefaults) {
  struct Row {
    const char* var;
    const char* value;  // nullptr: unset
    std::function<int()> get;
    int want;
  } rows[] = {
      {"QUILLMERE_MAX_PARALLEL_WORKERS", nullptr, GetMaxParallelWorkers, 4},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", "0", GetMaxParallelWorkers, 4},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", "-3", GetMaxParallelWorkers, 4},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", "abc", GetMaxParallelWorkers, 4},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", " 8", GetMaxParallelWorkers, 4},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", "8", GetMaxParallelWorkers, 8},
      {"QUILLMERE_MAX_PARALLEL_WORKERS", "+8", GetMaxParallelWorkers, 8},
      {"QUILLMERE_MAX_CMD_LENGTH", nullptr, GetMaxCommandLength, 32000},
      {"QUILLMERE_MAX_CMD_LENGTH", "", GetMaxCommandLength, 32000},
      {"QUILLMERE_MAX_CMD_LENGTH", "100", GetMaxCommandLength, 100},
      {"QUILLMERE_MAX_ERROR_CMD_DISPLAY", nullptr, GetMaxErrorCommandDisplay, 120},
      {"QUILLMERE_MAX_ERROR_CMD_DISPLAY", "40", GetMaxErrorCommandDisplay, 40},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.var) + "=" + (r.value ? r.value : "(unset)"));
    ScopedEnv e{{r.var, r.value}};
    EXPECT_EQ(r.get(), r.want);
  }
}

// The value is read as a number, so "+1" and "01" switch timings on, while "true" and "yes" do
// not.
TEST(Settings, TimingsOnlyForTheNumberOne) {
  struct Row {
    const char* value;
    bool want;
  } rows[] = {{nullptr, false}, {"1", true},    {"+1", true}, {"01", true},
              {"true", false},  {"yes", false}, {"2", false}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    ScopedEnv e{{"QUILLMERE_TIMINGS", r.value}};
    EXPECT_EQ(IsTimingsEnabled(), r.want);
  }
}

// An unknown or empty name gives Info, just as an unset variable does. "Warning" is accepted as a
// spelling of Warn.
TEST(Settings, LogLevelNamesInAnyCase) {
  struct Row {
    const char* value;
    logger::Level want;
  } rows[] = {{nullptr, logger::Level::Info},   {"DEBUG", logger::Level::Debug},
              {"Warning", logger::Level::Warn}, {"error", logger::Level::Error},
              {"verbose", logger::Level::Info}, {"", logger::Level::Info},
              {"FATAL", logger::Level::Fatal}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    ScopedEnv e{{"QUILLMERE_LOG_LEVEL", r.value}};
    EXPECT_EQ(GetLogLevel(), r.want);
  }
}

// From the second row on, each row takes away the source that won the row before, so the next in
// line shows: the custom directory, HOME, XDG_CACHE_HOME, LOCALAPPDATA, TMPDIR and last /tmp. An
// empty variable counts as unset. The part appended differs by source, for example
// ".cache/quillmere" below HOME but "quillmere-cache" below TMPDIR.
TEST(Settings, CachePathResolutionOrder) {
  struct Row {
    const char *custom, *home, *xdg, *local, *tmp;
    std::string want;
  } rows[] = {
      {"relcache", "/home/u", "/x", nullptr, nullptr, fs::Join(fs::Getwd(), "relcache")},
      {nullptr, "/home/u", "/x", nullptr, nullptr, "/home/u/.cache/quillmere"},
      {nullptr, "", "/x", nullptr, nullptr, "/x/quillmere"},
      {nullptr, "", "", "/appdata", nullptr, "/appdata/quillmere/cache"},
      {nullptr, "", "", "", "/var/tmp/", "/var/tmp/quillmere-cache"},
      {nullptr, "", "", "", "", "/tmp/quillmere-cache"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.want);
    ScopedEnv e{{"QUILLMERE_CACHE_DIR", r.custom},
                {"HOME", r.home},
                {"XDG_CACHE_HOME", r.xdg},
                {"LOCALAPPDATA", r.local},
                {"TMPDIR", r.tmp}};
    EXPECT_EQ(GetCachePath(), r.want);
  }
  // The other variables can stay as they are, because the custom directory wins over them.
  ScopedEnv e{{"QUILLMERE_CACHE_DIR", "relcache"}};
  EXPECT_EQ(GetBinPath(), fs::Join(fs::Getwd(), "relcache/.bin"));
}

}  // namespace
}  // namespace quillmere::env

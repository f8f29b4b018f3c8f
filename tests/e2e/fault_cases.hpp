#pragma once
// Fault scenarios shared by the quick suite (small counts) and the long
// suite (tests/long, full counts).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fault_support.hpp"

namespace quillmere::fault {

// A repository with `files` small .txt files and one batch tool over them.
class CacheRepo : public Repo {
 public:
  explicit CacheRepo(int files)
      : Repo(ToolConfig({{"check", "true", {"{files}"}}})), files_(files) {
    for (int i = 0; i < files_; ++i) repo.Write("f" + std::to_string(i) + ".txt", "content\n");
  }
  int files() const { return files_; }

 private:
  int files_;
};

// Puts `bytes` where the cache file goes, runs lint and expects the run to
// go on with one warning and to leave a complete, valid cache behind.
inline void ExpectRecoversFrom(const CacheRepo& r, const std::string& bytes) {
  testing::WriteFile(r.CacheFile(), bytes);
  auto res = r.Run({"lint"});
  EXPECT_EQ(res.exitCode, 0) << res.out << res.err;
  EXPECT_EQ(Count(res.err, "failed to load cache, creating new"), 1) << res.err;
  EXPECT_EQ(Count(res.err, "WARN"), 1) << res.err;
  auto decoded = DecodeFile(r.CacheFile());
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->Entries.size(), static_cast<size_t>(r.files()));
}

// A real cache file cut at offsets 0, step, 2*step, ... and at the last
// byte; step 1 tries every offset.
inline void CheckTruncatedCache(size_t step) {
  CacheRepo r(3);
  auto first = r.Run({"lint"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  std::string good = testing::ReadFile(r.CacheFile());
  ASSERT_TRUE(DecodeFile(r.CacheFile())) << "the first run wrote an invalid cache";
  std::vector<size_t> offsets;
  for (size_t off = 0; off < good.size(); off += step) offsets.push_back(off);
  if (offsets.back() != good.size() - 1) offsets.push_back(good.size() - 1);
  for (size_t off : offsets) {
    SCOPED_TRACE("cut at " + std::to_string(off) + " of " + std::to_string(good.size()));
    ExpectRecoversFrom(r, good.substr(0, off));
    if (::testing::Test::HasFailure()) return;
  }
}

// Files of random bytes, of random lengths up to twice a real cache's size.
inline void CheckRandomCache(int count) {
  CacheRepo r(3);
  std::mt19937 rng(20241216);
  for (int i = 0; i < count; ++i) {
    std::string bytes(std::uniform_int_distribution<size_t>(1, 1200)(rng), '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    SCOPED_TRACE("random file #" + std::to_string(i) + " of " + std::to_string(bytes.size()) +
                 " bytes");
    ExpectRecoversFrom(r, bytes);
    if (::testing::Test::HasFailure()) return;
  }
}

// Four tools over four directories save the cache as each finishes. Every
// round changes every file (so that all of it is checked and saved again),
// starts lint and kills it at a random moment of a typical run. The cache
// must never be found half-written: not after the kill, and not by the next
// run.
inline void CheckKilledWhileSaving(int rounds) {
  std::vector<ToolSpec> tools;
  for (const char* d : {"a", "b", "c", "d"})
    tools.push_back(
        {std::string("check-") + d, "true", {"{files}"}, "batch", {std::string(d) + "/**/*.txt"}});
  Repo r(ToolConfig(tools));
  auto writeAll = [&](int round) {
    for (const char* d : {"a", "b", "c", "d"})
      for (int i = 0; i < 150; ++i)
        r.repo.Write(std::string(d) + "/f" + std::to_string(i) + ".txt",
                     "round " + std::to_string(round) + "\n");
  };
  // The second of two complete runs tells how long one takes: the first
  // also prepares the configuration script for later runs.
  writeAll(-2);
  auto first = r.Run({"lint"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  writeAll(-1);
  auto t0 = std::chrono::steady_clock::now();
  auto second = r.Run({"lint"});
  auto full = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  auto fullUs = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

  std::mt19937 rng(7);
  int killedBeforeEnd = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeAll(round);
    auto c = Start({"lint"}, r.repo.path(), r.Env(), r.home.Sub("out.txt"), r.home.Sub("err.txt"));
    auto delay = std::uniform_int_distribution<int64_t>(0, fullUs)(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(c.pid, SIGKILL);
    auto f = Wait(c, std::chrono::seconds(60));
    ASSERT_TRUE(f.inTime);
    if (f.signal == SIGKILL) {
      ++killedBeforeEnd;
    } else {
      fullUs = fullUs * 3 / 4;  // runs got faster than measured: aim earlier
    }
    std::string err = testing::ReadFile(c.errPath);
    EXPECT_EQ(Count(err, "failed to load cache"), 0) << err;
    if (std::filesystem::exists(r.CacheFile())) {
      auto decoded = DecodeFile(r.CacheFile());
      ASSERT_TRUE(decoded) << decoded.error().message();
    }
  }
  auto last = r.Run({"lint"});
  EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
  EXPECT_EQ(Count(last.err, "failed to load cache"), 0) << last.err;
  auto decoded = DecodeFile(r.CacheFile());
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->Entries.size(), 600u);
  // Most rounds must really have been cut short, or nothing was tested.
  EXPECT_GT(killedBeforeEnd, rounds / 2);
  ::testing::Test::RecordProperty("killed_before_end", killedBeforeEnd);
  // A process killed between creating its temporary file and renaming it
  // leaves that file behind; nothing removes it later.
  ::testing::Test::RecordProperty("temp_files_left",
                                  static_cast<int>(TempLeftovers(r.CacheDir()).size()));
}

// `processes` lint runs on one repository at once, `rounds` times, each
// round with every file changed so that every run checks and saves.
inline void CheckConcurrentRuns(int processes, int rounds) {
  std::vector<ToolSpec> tools{{"first", "true", {"{files}"}, "batch", {"one/**/*.txt"}},
                              {"second", "true", {"{file}"}, "per-file", {"two/**/*.txt"}}};
  Repo r(ToolConfig(tools));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 40; ++i) {
      r.repo.Write("one/f" + std::to_string(i) + ".txt", std::to_string(round));
      if (i < 10) r.repo.Write("two/f" + std::to_string(i) + ".txt", std::to_string(round));
    }
    std::vector<Child> children;
    for (int p = 0; p < processes; ++p) {
      std::string tag = std::to_string(p);
      children.push_back(Start({"lint"}, r.repo.path(), r.Env(), r.home.Sub("out" + tag),
                               r.home.Sub("err" + tag)));
    }
    for (const auto& c : children) {
      auto f = Wait(c, std::chrono::seconds(120));
      std::string out = testing::ReadFile(c.outPath), err = testing::ReadFile(c.errPath);
      EXPECT_TRUE(f.inTime) << "lint hung";
      EXPECT_EQ(f.exitCode, 0) << out << err;
      EXPECT_NE(out.find("✅ Operation complete"), std::string::npos) << out;
      EXPECT_EQ(Count(err, "WARN"), 0) << err;
    }
    auto decoded = DecodeFile(r.CacheFile());
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->Entries.size(), 50u);
    EXPECT_EQ(TempLeftovers(r.CacheDir()), std::vector<std::string>{});
  }
}

// `megabytes` from one failing tool and as much from one passing tool: the
// run ends and the failing tool's output reaches the report to its last
// line. Returns the peak memory of the run.
inline long CheckFloodOfOutput(int megabytes) {
  std::string head =
      "yes 'a line of tool output' | head -c " + std::to_string(megabytes) + "000000";
  Repo r(ToolConfig({ShTool("flood-fail", head + "; echo; echo LAST LINE; exit 1", "fail/*.txt"),
                     ShTool("flood-pass", head, "pass/*.txt")}));
  r.repo.Write("fail/a.txt", "a\n");
  r.repo.Write("pass/a.txt", "a\n");
  auto c = Start({"lint"}, r.repo.path(), r.Env(), r.home.Sub("out"), r.home.Sub("err"));
  auto f = Wait(c, std::chrono::minutes(10));
  EXPECT_TRUE(f.inTime) << "lint hung";
  EXPECT_EQ(f.exitCode, 1) << testing::ReadFile(c.errPath);
  EXPECT_GT(std::filesystem::file_size(c.outPath), megabytes * 1'000'000u);
  std::string tail = TailOf(c.outPath, 4096);
  ExpectHas(tail, "     │ a line of tool output\n");
  ExpectHas(tail, "     │ LAST LINE\n\n✅ flood-pass (1 run,");
  ExpectHas(tail, "📊 Summary: 2 tools (1 succeeded, 1 failed), 2 runs,");
  return f.maxRssKb;
}

}  // namespace quillmere::fault

#pragma once
// The executor under load: `tasks` tasks of `filesPerTask` files each in two
// priority groups, per-file, batch (in parallel chunks) and whole-project,
// at most 8 workers, with the real result cache saving after every task.
// Nothing may deadlock, every file must reach its tool and be recorded.
// The long suite runs 2,000 tasks over 50,000 files and bounds memory; the
// unit suite runs a small plan, also under ThreadSanitizer.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "cache/cache.hpp"
#include "logger/logger.hpp"
#include "support/support.hpp"
#include "tooling/scheduler.hpp"

namespace quillmere::tooling {
namespace load {

class EchoApps : public AppManager {
 public:
  Result<std::string> GetBinaryPath(const std::string& name) const override { return name; }
  Result<CommandInfo> GetCommandInfo(const std::string&) const override {
    return CommandInfo{"binary", "/bin/echo", {}, {}};
  }
};

class CacheView : public ResultCache {
 public:
  explicit CacheView(cache::Cache& c) : c_(c) {}
  bool ShouldRun(const std::string& f, const std::string& t, const std::string& op,
                 bool on) override {
    return c_.ShouldRun(f, t, op, on);
  }
  std::optional<cache::FileIdentity> Identify(const std::string& f) override {
    auto id = c_.Identify(f);
    if (!id) return std::nullopt;
    return std::move(*id);
  }
  Status AfterLint(const std::string& f, const std::string& t, bool on,
                   const cache::FileIdentity& before) override {
    return c_.AfterLint(f, t, on, before);
  }
  Status AfterFix(const std::string& f, const std::string& t, bool on) override {
    return c_.AfterFix(f, t, on);
  }
  Status Save() override { return c_.Save(); }

 private:
  cache::Cache& c_;
};

inline long peakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// `rssGrowthKb` receives how much the peak resident set grew during the run.
inline void CheckExecutorLoad(int tasks, int filesPerTask, long* rssGrowthKb = nullptr) {
  ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", "8", 1);
  // Every batch needs two or three chunks, so chunks run in parallel too.
  ::setenv("QUILLMERE_MAX_CMD_LENGTH", std::to_string(filesPerTask * 6 + 10).c_str(), 1);
  testing::TempDir repo, home;
  ExecutionPlan plan;
  plan.Groups.resize(2);
  plan.Groups[1].Priority = 1;
  size_t withFiles = 0;
  for (int t = 0; t < tasks; ++t) {
    Task task;
    task.ToolName = "tool" + std::to_string(t);
    task.Operation = "lint";
    task.OpConfig.Command = task.ToolName;
    std::string dir = "d" + std::to_string(t);
    // Every tenth task shares its globs with the others of its kind, so
    // those run one after another; whole-project tasks conflict with all.
    task.OpConfig.Globs = {t % 10 == 5 ? "shared/**" : dir + "/**"};
    std::vector<std::string> files;
    for (int k = 0; k < filesPerTask; ++k)
      files.push_back(
          repo.Write(dir + "/f" + std::to_string(k) + ".txt", dir + " " + std::to_string(k)));
    if (t % 40 == 1) {
      task.OpConfig.Mode = "whole-project";
    } else {
      task.OpConfig.Mode = t % 40 == 0 ? "per-file" : "batch";
      task.OpConfig.Args = {t % 40 == 0 ? "{file}" : "{files}"};
      task.Files = std::move(files);
      withFiles += filesPerTask;
    }
    plan.Groups[t < tasks / 2 ? 0 : 1].Tasks.push_back(std::move(task));
  }
  long before = peakRssKb();

  cache::Cache c(home.Sub("cache.msgpack"), repo.path(), "key", logger::Get());
  EXPECT_TRUE(c.Load());
  CacheView view(c);
  EchoApps apps;
  Executor ex(repo.path(), repo.path(), false, false, &apps, &view);
  std::atomic<int> callbacks{0};
  ex.SetResultCallback([&](const ExecutionResult&) { ++callbacks; });
  std::vector<GroupExecutionResult> results;
  ASSERT_TRUE(ex.Execute({}, plan, results));

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(callbacks.load(), tasks);
  size_t seen = 0;
  for (size_t g = 0; g < 2; ++g) {
    ASSERT_TRUE(results[g].Success);
    ASSERT_EQ(results[g].Results.size(), plan.Groups[g].Tasks.size());
    std::map<std::string, const ExecutionResult*> byTool;
    for (const auto& r : results[g].Results) byTool[r.ToolName] = &r;
    for (const auto& task : plan.Groups[g].Tasks) {
      const ExecutionResult* r = byTool[task.ToolName];
      ASSERT_NE(r, nullptr) << task.ToolName;
      EXPECT_TRUE(r->Success) << task.ToolName << ": " << (r->Err ? r->Err->message() : "");
      if (!task.Files) continue;
      for (const auto& f : task.Files) {
        std::string shown = task.OpConfig.Mode == "per-file" ? f : f.substr(repo.path().size() + 1);
        EXPECT_NE(r->Output.find(shown), std::string::npos) << task.ToolName << " " << shown;
        ++seen;
      }
    }
  }
  EXPECT_EQ(seen, withFiles);

  auto saved = state::DecodeCacheFile(testing::ReadFile(home.Sub("cache.msgpack")));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Entries.size(), withFiles);
  for (const auto& [rel, entry] : saved->Entries) {
    ASSERT_EQ(entry.Lint.size(), 1u) << rel;
    EXPECT_EQ("tool" + rel.substr(1, rel.find('/') - 1), entry.Lint[0]);
  }
  ::unsetenv("QUILLMERE_MAX_PARALLEL_WORKERS");
  ::unsetenv("QUILLMERE_MAX_CMD_LENGTH");
  if (rssGrowthKb) *rssGrowthKb = peakRssKb() - before;
}

}  // namespace load
}  // namespace quillmere::tooling

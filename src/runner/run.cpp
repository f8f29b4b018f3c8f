#include "runner/run.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "cache/cache.hpp"
#include "engine/engine.hpp"
#include "env/settings.hpp"
#include "facts/git_root.hpp"
#include "logger/logger.hpp"
#include "runner/config_snapshot.hpp"
#include "runner/report.hpp"
#include "runner/setup.hpp"
#include "staging/git.hpp"
#include "staging/stash.hpp"
#include "timing/timing.hpp"
#include "tooling/executor.hpp"
#include "tooling/plan_formatter.hpp"
#include "tooling/planner.hpp"
#include "traverser/git_root.hpp"
#include "traverser/paths.hpp"
#include "traverser/walker.hpp"

namespace quillmere::runner {

namespace {

void say(const std::string& s) { output::Say(s); }

std::string formatExecutionPlan(const tooling::ExecutionPlan& plan, const std::string& rootPath,
                                const std::string& cwdPath, const std::string& operation,
                                const std::string& level) {
  std::unique_ptr<tooling::PlanFormatter> f;
  if (level == "json") {
    f = tooling::NewJSONFormatter();
  } else if (level == "detailed") {
    f = tooling::NewDetailedFormatter();
  } else {
    f = tooling::NewSummaryFormatter();
  }
  return f->Format(plan, rootPath, cwdPath, operation);
}

}  // namespace

std::vector<std::string> parseSelectedTools(const std::string& flag) {
  std::vector<std::string> out;
  if (flag.empty()) return out;
  for (const auto& piece : strings::Split(flag, ',')) {
    std::string name(strings::TrimSpace(piece));
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

Result<std::string> parseExplainMode(const std::string& value) {
  std::string v = strings::ToLower(value);
  if (v == "summary" || v == "s") return std::string("summary");
  if (v == "detailed" || v == "detail" || v == "d") return std::string("detailed");
  if (v == "json" || v == "j") return std::string("json");
  return Fail("invalid --explain value: " + value + " (must be summary, detailed, or json)");
}

Result<std::vector<std::string>> getStagedFiles(const std::string& rootPath) {
  auto names = TRY(staging::ListStaged(rootPath));
  for (auto& name : names) name = fs::Join(rootPath, name);
  return names;
}

namespace {

// File arguments name files from the working directory, whatever directory
// a tool later runs in; absolute, they are matched and cached like listed
// files.
std::vector<std::string> absoluteArgs(const std::vector<std::string>& args,
                                      const std::string& cwd) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(fs::Clean(fs::IsAbs(a) ? a : fs::Join(cwd, a)));
  return out;
}

// What a run does as soon as it knows the root, beside loading the
// configuration: listing the files below the working directory and, unless
// only a plan is wanted, reading the result cache and its stat memo. The
// threads come last, so they are stopped and joined before the results go.
struct earlyWork {
  std::string root;
  std::optional<traverser::WalkResult> scanned;
  std::unique_ptr<cache::CachePreload> preloaded;
  std::jthread scanning;
  std::jthread preloading;
};

// A run over named files (`targeted`) lists nothing and leaves the stat memo
// alone: the planner looks at those files alone and the few files are read,
// so the run's cost follows them and not the size of the repository.
std::unique_ptr<earlyWork> startEarlyWork(const std::string& root, const std::string& cwd,
                                          bool preload, bool targeted) {
  auto w = std::make_unique<earlyWork>();
  w->root = root;
  earlyWork* e = w.get();
  if (!targeted)
    e->scanning = std::jthread([e, cwd](std::stop_token st) {
      e->scanned.emplace(traverser::FindFilesFromPath(st, e->root, cwd));
    });
  if (preload)
    e->preloading = std::jthread([e, cwd, targeted] {
      // The files below the working directory that the memo knows are
      // stat'ed now, while the engine runs the configuration on one core.
      auto below = targeted ? std::nullopt : traverser::Rel(e->root, cwd);
      e->preloaded = cache::PreloadCache(env::GetCachePath(), e->root, below,
                                         static_cast<size_t>(env::GetMaxParallelWorkers()),
                                         cache::FileHasher::kRacyWindowNs, !targeted);
    });
  return w;
}

}  // namespace

Status Run(const std::string& operation, const std::vector<std::string>& args,
           const std::string& explainMode, bool fileScoped, const std::string& selectedToolsFlag,
           const LoadConfigFunc& loadConfigFunc) {
  auto timings = timing::Timings::New();
  auto selectedTools = parseSelectedTools(selectedToolsFlag);
  // The plan as JSON is all standard output carries, configuration console
  // lines included. A bad value is reported after loading: a broken
  // configuration is the first thing to fix.
  auto explainParsed = parseExplainMode(explainMode);
  if (!explainMode.empty() && explainParsed && *explainParsed == "json")
    output::ReserveStdoutForData();

  std::string cwd = fs::Getwd();
  if (cwd.empty()) return Fail("failed to get cwd: " + fs::ErrnoText(errno));
  std::string guess = facts::GuessGitRoot(cwd);
  // The script engine gets ready while git is asked for the root, unless
  // the configuration will likely come from the repository's snapshot.
  std::jthread preparingEngine;
  if (!HasConfigSnapshot(env::GetCachePath(), guess))
    preparingEngine = engine::PrepareInBackground();
  // Work that needs only the root starts from a guess at it, while git is
  // asked, and starts again if git names another root.
  std::unique_ptr<earlyWork> early;
  // A --file-scoped run, or one given files, is about those files only.
  const bool targeted = fileScoped || !args.empty();
  const bool preload = explainMode.empty();
  if (!guess.empty()) early = startEarlyWork(guess, cwd, preload, targeted);
  std::string rootPath = TRY_WRAP(traverser::GetGitRoot({}, cwd), "failed to get git root");
  if (!early || early->root != rootPath) {
    early.reset();  // stops the walk and waits for the rest
    early = startEarlyWork(rootPath, cwd, preload, targeted);
  }

  auto stopLoad = timings->Start("Load configuration");
  auto loaded = loadConfigFunc();
  stopLoad();
  if (!loaded) return FailWrap(loaded.error(), "failed to load config");
  const config::Config& cfg = *loaded;

  std::string explain;
  if (!explainMode.empty()) explain = TRY(std::move(explainParsed));

  std::vector<std::string> files;
  std::vector<staging::StagedFile> staged;  // relative to the root
  if (fileScoped) {
    staged = TRY_WRAP(staging::ListStagedFiles(rootPath), "failed to get staged files");
    // Nothing staged (a deletion, a reworded amend, an empty commit) is
    // nothing to check: an empty list would mean the whole tree.
    if (staged.empty()) {
      say("ℹ️  No staged files match, nothing to check\n");
      return Ok();
    }
    for (const auto& f : staged) files.push_back(fs::Join(rootPath, f.path));
  } else {
    files = absoluteArgs(args, cwd);
  }
  logger::Runner().Debug("files", {{"list", files}});

  // Opening the result cache (reading and decoding it) needs only the
  // configuration, so it runs beside planning; its outcome is taken up
  // where the tools are about to run.
  std::optional<Result<std::unique_ptr<RunSetup>>> preparedSetup;
  std::jthread preparing;
  if (explain.empty()) {
    preparing = std::jthread([&] {
      if (early->preloading.joinable()) early->preloading.join();
      preparedSetup.emplace(NewRunSetup(rootPath, cfg, selectedTools, std::move(early->preloaded)));
    });
  }
  if (files.empty() && !fileScoped)
    say("ℹ️  No files specified, running whole-project tools only\n");

  tooling::Planner planner(rootPath, cwd, {}, cfg.Tools, cfg.ProjectTypes);
  if (!targeted)
    planner.SetScan([&](std::stop_token) {
      early->scanning.join();
      return std::move(*early->scanned);
    });
  auto plan = planner.Plan({}, operation, files, selectedTools);
  if (!plan) return FailWrap(plan.error(), "failed to create execution plan");

  auto types = planner.GetDetectedProjectTypes();
  // Types are looked for around named files only: none there is no reason
  // to skip the tools that need none.
  if (types.empty() && (!targeted || plan->Groups.empty())) {
    say("⚠️  No project types detected\n");
    return Ok();
  }
  if (!types.empty())
    say(fmt::format("📦 Detected project types: {}\n", strings::BracketList(types)));

  auto printTimings = [&] {
    timings->Print();
    planner.GetTimings().Print();
  };
  if (plan->Groups.empty()) {
    say("ℹ️  No applicable tools found\n");
    printTimings();
    return Ok();
  }
  auto names = plan->GetToolNames();
  if (!names.empty()) say(fmt::format("🔧 Matched tools: {}\n", strings::Join(names, ", ")));

  if (!explain.empty()) {
    std::string text = formatExecutionPlan(*plan, rootPath, cwd, operation, explain) + "\n";
    explain == "json" ? output::Data(text) : say(text);
    printTimings();
    return Ok();
  }

  preparing.join();
  std::unique_ptr<RunSetup> setup = TRY(std::move(*preparedSetup));
  tooling::Executor executor(rootPath, cwd, false, true, setup->Apps(), setup->Cache());
  int totalTasks = 0;
  for (const auto& g : plan->Groups) totalTasks += static_cast<int>(g.Tasks.size());
  std::mutex mu;
  int completed = 0;
  executor.SetResultCallback([&](const tooling::ExecutionResult&) {
    std::lock_guard lock(mu);
    ++completed;
    if (isCI()) updateCIProgress(completed, totalTasks);
  });

  say("\n🚀 Running " + operation + " operation...\n");
  if (isCI()) say("\n");

  // A commit-time run checks the staged content and stages its fixes.
  std::unique_ptr<staging::StagedRun> stagedRun;
  if (fileScoped) {
    stagedRun = TRY(
        staging::StagedRun::Begin(rootPath, staging::StashPatchFile(env::GetCachePath(), rootPath),
                                  staged, env::IsStashUnstagedEnabled()));
    if (stagedRun->Stashed() && setup->Cache()) setup->Cache()->FilesMayChange();
  }

  std::vector<tooling::GroupExecutionResult> results;
  // A signal stops the tools (they get it too) and starts no new ones; what
  // was recorded so far is saved as each task ends.
  Status executed = executor.Execute(interrupt::Token(), *plan, results);

  if (setup->Cache()) {
    auto stats = setup->Stats();
    if (stats.Hits > 0 || stats.Misses > 0) {
      double pct =
          static_cast<double>(stats.Hits) * 100.0 / static_cast<double>(stats.Hits + stats.Misses);
      say(fmt::format("\n📊 Cache: {} cached, {} checked ({:.1f}%)\n", stats.Hits, stats.Misses,
                      pct));
    }
  }

  int64_t cpu = 0, wall = 0;
  bool failures = false;
  for (const auto& g : results) {
    wall += g.WallClockDuration;
    if (!g.Success) failures = true;
    for (const auto& r : g.Results) cpu += r.Duration;
  }
  Status restored =
      stagedRun ? stagedRun->End(operation == "fix" && executed && !failures) : Status(Ok());
  // The report is printed for the results gathered so far even when
  // fail-fast stopped the plan: it is the only place a failed tool's output
  // reaches the user.
  auto toolGroups = groupResultsByTool(results);
  printGroupedResults(toolGroups);
  printOverallSummary(toolGroups, wall, cpu);
  printTimings();
  if (!restored) return restored;
  if (!executed) return FailWrap(executed.error(), "execution failed");
  if (failures) return Fail("operation failed");
  say("\n✅ Operation complete\n");
  return Ok();
}

}  // namespace quillmere::runner

#include "runner/run.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "cache/cache.hpp"
#include "engine/engine.hpp"
#include "env/settings.hpp"
#include "facts/git_root.hpp"
#include "logger/logger.hpp"
#include "runner/config_snapshot.hpp"
#include "runner/early_work.hpp"
#include "runner/filters.hpp"
#include "runner/report.hpp"
#include "runner/selection.hpp"
#include "runner/setup.hpp"
#include "staging/stash.hpp"
#include "state/store.hpp"
#include "timing/timing.hpp"
#include "tooling/plan_formatter.hpp"
#include "tooling/planner.hpp"
#include "tooling/scheduler.hpp"
#include "traverser/paths.hpp"
#include "traverser/walker.hpp"

// A run is a list of passes over one RunContext:
//
//   locate      the working directory and the repository root (from a guess
//               first, so that the work below can start while git answers)
//   early work  list the files below the working directory and read the
//               result cache's stat memo (or, for a commit, read the staged
//               list), beside the next two passes
//   configure   load the configuration (its snapshot, or the scripts)
//   select      which files: the tree, arguments, staged, changed since
//   plan        project types, tools, tasks and their priority groups
//   explain     print the plan and stop (--explain)
//   open cache  the app registry and the result cache (prepared beside
//               planning)
//   execute     run the tasks (staged content in place for a commit)
//   report      results by tool, tools not run, the summary
//
// Each pass takes what earlier passes produced and returns what later ones
// need; threads are owned by futures that are waited for before what they
// use goes away.

namespace quillmere::runner {

namespace {

void say(const std::string& s) { output::Say(s); }

using Clock = std::chrono::steady_clock;

// What every pass may read: computed once at the start.
struct RunContext {
  explicit RunContext(const RunRequest& r) : request(r) {}
  const RunRequest& request;
  std::string explain;  // parsed --explain; empty for a run
  std::vector<std::string> selectedTools;
  std::string cwd;
  std::string root;
  std::string cachePath;
  // Named, staged or changed files: the run looks at those alone.
  bool targeted = request.fileScoped || !request.args.empty() || !request.since.empty();
  std::unique_ptr<timing::Timings> timings = timing::Timings::New();
  std::jthread preparingEngine;  // see locate
};

// locate + early work: the root is guessed from ".git" so the early work
// starts at once, and starts again if git names another root (submodules,
// GIT_DIR).
Result<std::unique_ptr<EarlyWork>> locate(RunContext& ctx) {
  ctx.cwd = fs::Getwd();
  if (ctx.cwd.empty()) return Fail("failed to get cwd: " + fs::ErrnoText(errno));
  ctx.cachePath = env::GetCachePath();
  // A plan reads no cache.
  const bool preload = ctx.request.explainMode.empty();
  std::string guess = facts::GuessGitRoot(ctx.cwd);
  // The script engine gets ready while git is asked for the root, unless
  // the configuration will likely come from the repository's snapshot.
  if (!HasConfigSnapshot(ctx.cachePath, guess)) ctx.preparingEngine = engine::PrepareInBackground();
  std::unique_ptr<EarlyWork> early;
  if (!guess.empty())
    early = std::make_unique<EarlyWork>(guess, ctx.cwd, ctx.cachePath, preload, ctx.targeted,
                                        ctx.request);
  ctx.root = TRY_WRAP(facts::GetGitRoot({}, ctx.cwd), "failed to get git root");
  if (!early || early->root() != ctx.root) {
    early.reset();
    early = std::make_unique<EarlyWork>(ctx.root, ctx.cwd, ctx.cachePath, preload, ctx.targeted,
                                        ctx.request);
  }
  return early;
}

Result<config::Config> configure(RunContext& ctx, const LoadConfigFunc& load) {
  auto stopLoad = ctx.timings->Start("Load configuration");
  auto loaded = load();
  stopLoad();
  if (!loaded) return FailWrap(loaded.error(), "failed to load config");
  return loaded;
}

tooling::Planner::ScanFunc scanFrom(EarlyWork& early) {
  return [e = &early](std::stop_token) { return e->TakeScan(); };
}

std::string formatPlan(const RunContext& ctx, const tooling::ExecutionPlan& plan) {
  std::unique_ptr<tooling::PlanFormatter> f;
  if (ctx.explain == "json") {
    f = tooling::NewJSONFormatter();
  } else if (ctx.explain == "detailed") {
    f = tooling::NewDetailedFormatter();
  } else {
    f = tooling::NewSummaryFormatter();
  }
  return f->Format(plan, ctx.root, ctx.cwd, ctx.request.operation) + "\n";
}

struct Executed {
  std::vector<tooling::GroupExecutionResult> results;
  Status status;
  Status restored;  // the unstaged work put back after a commit-time run
  int64_t wallMs = 0;
  bool failures = false;
};

// execute: the plan's tasks; a commit-time run first puts the staged content
// in place and afterwards restores the unstaged work and stages the fixes.
Result<Executed> execute(const RunContext& ctx, const FileSelection& selection,
                         const tooling::ExecutionPlan& plan, RunSetup& setup) {
  tooling::Executor executor(ctx.root, ctx.cwd, false, true, setup.Apps(), setup.Cache());
  int totalTasks = 0;
  for (const auto& g : plan.Groups) totalTasks += static_cast<int>(g.Tasks.size());
  auto progress = std::make_shared<std::pair<std::mutex, int>>();
  if (isCI()) {
    executor.SetResultCallback([progress, totalTasks](const tooling::ExecutionResult&) {
      std::lock_guard lock(progress->first);
      updateCIProgress(++progress->second, totalTasks);
    });
  }

  say("\n🚀 Running " + ctx.request.operation + " operation...\n");
  if (isCI()) say("\n");

  std::unique_ptr<staging::StagedRun> stagedRun;
  if (selection.source == FileSelection::Source::Staged) {
    stagedRun =
        TRY(staging::StagedRun::Begin(ctx.root, staging::StashPatchFile(ctx.cachePath, ctx.root),
                                      selection.staged, env::IsStashUnstagedEnabled()));
    if (stagedRun->Stashed() && setup.Cache()) setup.Cache()->FilesMayChange();
  }

  Executed out;
  // A signal stops the tools (they get it too) and starts no new ones; what
  // was recorded so far is saved as each task ends.
  auto start = Clock::now();
  out.status = executor.Execute(interrupt::Token(), plan, out.results);
  out.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  for (const auto& g : out.results)
    if (!g.Success) out.failures = true;
  if (stagedRun) {
    bool stageFixes = ctx.request.operation == "fix" && out.status && !out.failures;
    out.restored = stagedRun->End(stageFixes);
  }
  return out;
}

// report: printed for the results gathered so far even when fail-fast
// stopped the plan: it is the only place a failed tool's output reaches the
// user.
void report(const tooling::ExecutionPlan& plan, RunSetup& setup, const Executed& run) {
  if (setup.Cache()) {
    auto stats = setup.Stats();
    if (stats.Hits > 0 || stats.Misses > 0) {
      double pct =
          static_cast<double>(stats.Hits) * 100.0 / static_cast<double>(stats.Hits + stats.Misses);
      say(fmt::format("\n📊 Cache: {} cached, {} checked ({:.1f}%)\n", stats.Hits, stats.Misses,
                      pct));
    }
  }
  int64_t cpu = 0;
  for (const auto& g : run.results)
    for (const auto& r : g.Results) cpu += r.Duration;
  auto toolGroups = groupResultsByTool(run.results);
  printReport(toolGroups, toolsNotRun(plan.GetToolNames(), toolGroups), run.wallMs, cpu);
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
  return Fail("invalid --explain value: " + value + " (must be summary, detailed, or json)",
              ErrorKind::Usage);
}

Status Run(const RunRequest& request, const LoadConfigFunc& loadConfigFunc) {
  RunContext ctx(request);
  ctx.selectedTools = parseSelectedTools(request.selectedTools);
  // The plan as JSON is all standard output carries, configuration console
  // lines included. A bad value is reported after loading: a broken
  // configuration is the first thing to fix.
  auto explainParsed = parseExplainMode(request.explainMode);
  if (!request.explainMode.empty() && explainParsed && *explainParsed == "json")
    output::ReserveStdoutForData();

  std::unique_ptr<EarlyWork> early = TRY(locate(ctx));
  auto cfg = std::make_shared<const config::Config>(TRY(configure(ctx, loadConfigFunc)));
  if (!request.explainMode.empty()) ctx.explain = TRY(std::move(explainParsed));

  FileSelection selection = TRY(SelectFiles(request, ctx.root, ctx.cwd, early->Staged()));
  logger::Runner().Debug("files", {{"list", selection.files}});
  if (selection.NothingToCheck()) {
    // Nothing staged (a deletion, a reworded amend, an empty commit) or
    // nothing changed is nothing to check: an empty list would mean the
    // whole tree.
    say(selection.source == FileSelection::Source::Staged
            ? "ℹ️  No staged files match, nothing to check\n"
            : "ℹ️  No files changed since " + selection.since + ", nothing to check\n");
    return Ok();
  }
  if (selection.source == FileSelection::Source::Tree)
    say("ℹ️  No files specified, running whole-project tools only\n");
  // Where a list came from; the tree says so in the line above.
  if (selection.source == FileSelection::Source::Since ||
      (selection.source != FileSelection::Source::Tree && !ctx.explain.empty()))
    say("📂 Files: " + selection.Origin(ctx.root, ctx.cwd) + "\n");

  // open cache, beside planning: reading and decoding the result cache
  // needs only the configuration.
  std::future<Result<std::unique_ptr<RunSetup>>> preparedSetup;
  if (ctx.explain.empty()) {
    preparedSetup = std::async(std::launch::async, [root = ctx.root, cfg, tools = ctx.selectedTools,
                                                    preload = early->TakePreload()]() mutable {
      return NewRunSetup(root, *cfg, tools, preload.valid() ? preload.get() : nullptr);
    });
  }

  tooling::Planner planner(ctx.root, ctx.cwd, {}, cfg->Tools, cfg->ProjectTypes);
  ApplyRunFilters(planner, *cfg);
  if (!ctx.targeted) planner.SetScan(scanFrom(*early));
  auto plan = planner.Plan({}, request.operation, selection.files, ctx.selectedTools);
  if (!plan) return FailWrap(plan.error(), "failed to create execution plan");

  auto types = planner.GetDetectedProjectTypes();
  // Types are looked for around named files only: none there is no reason
  // to skip the tools that need none.
  if (types.empty() && (!ctx.targeted || plan->Groups.empty())) {
    say("⚠️  No project types detected\n");
    return Ok();
  }
  if (!types.empty())
    say(fmt::format("📦 Detected project types: {}\n", strings::BracketList(types)));

  auto printTimings = [&] {
    ctx.timings->Print();
    planner.GetTimings().Print();
  };
  if (plan->Groups.empty()) {
    say("ℹ️  No applicable tools found\n");
    printTimings();
    return Ok();
  }
  auto names = plan->GetToolNames();
  if (!names.empty()) say(fmt::format("🔧 Matched tools: {}\n", strings::Join(names, ", ")));

  if (!ctx.explain.empty()) {
    std::string text = formatPlan(ctx, *plan);
    ctx.explain == "json" ? output::Data(text) : say(text);
    printTimings();
    return Ok();
  }

  std::unique_ptr<RunSetup> setup = TRY(preparedSetup.get());
  Executed run = TRY(execute(ctx, selection, *plan, *setup));
  report(*plan, *setup, run);
  printTimings();
  if (!run.restored) return run.restored;
  if (!run.status) return FailWrap(run.status.error(), "execution failed");
  if (run.failures) return Fail("operation failed");
  say("\n✅ Operation complete\n");
  return Ok();
}

}  // namespace quillmere::runner

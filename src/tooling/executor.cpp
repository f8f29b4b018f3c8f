#include "tooling/executor.hpp"

#include <sys/stat.h>
#include <algorithm>

#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "base/task_group.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "tooling/parallel.hpp"

namespace quillmere::tooling {

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const logger::Logger& log() { return logger::Cmd(); }

bool usesLeadingArgs(const CommandInfo& info) {
  return info.Type == "uvx" || info.Type == "pnpm" || info.Type == "shell";
}

std::string cacheOperation(const std::string& op) {
  return op == config::kOperationLint ? "lint" : "fix";
}

// A file name as a tool's argument: a relative name that begins with "-"
// would read as an option, so it is written "./-…".
std::string asArgument(const std::string& file) {
  return !file.empty() && file[0] == '-' ? "./" + file : file;
}

Error interrupted() { return Error("interrupted", ErrorKind::Canceled); }

}  // namespace

std::string processErrorText(int exitCode, int signal, const std::string& startError) {
  if (!startError.empty()) return startError;
  if (signal != 0) {
    std::string name = ::strsignal(signal);
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(exitCode);
}

std::vector<std::string> commandWords(const CommandInfo& info,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (usesLeadingArgs(info)) all = info.Args;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The command as the report shows it: quoted word by word, so the line can
// be pasted into a shell.
std::string formatCommandString(const CommandInfo& info, const std::vector<std::string>& args) {
  std::string out = strings::ShellQuote(info.Command);
  for (const auto& a : commandWords(info, args)) out += " " + strings::ShellQuote(a);
  return out;
}

// The words joined by spaces: what the command-line length limit counts.
std::string plainCommandString(const CommandInfo& info, const std::vector<std::string>& args) {
  return info.Command + " " + strings::Join(commandWords(info, args), " ");
}

Executor::Executor(std::string root, std::string cwd, bool dry, bool ff, const AppManager* apps,
                   ResultCache* c)
    : rootPath(std::move(root)),
      cwdPath(std::move(cwd)),
      dryRun(dry),
      failFast(ff),
      appManager(apps),
      cache(c) {}

// ---- scheduling -----------------------------------------------------------

Status Executor::Execute(std::stop_token stop, const ExecutionPlan& plan,
                         std::vector<GroupExecutionResult>& results) {
  log().Debug("starting execution plan", {{"groupCount", plan.Groups.size()}});
  for (const auto& group : plan.Groups) {
    if (stop.stop_requested()) return Fail(interrupted());
    log().Debug("executing group",
                {{"priority", group.Priority}, {"taskCount", group.Tasks.size()}});
    results.push_back(executeGroup(stop, group));
    const auto& r = results.back();
    log().Debug(
        "group execution completed",
        {{"priority", group.Priority}, {"success", r.Success}, {"resultCount", r.Results.size()}});
    if (stop.stop_requested()) return Fail(interrupted());
    if (failFast && !r.Success) {
      log().Debug("fail-fast triggered", {{"priority", group.Priority}});
      return Fail(fmt::format("group with priority {} failed", group.Priority));
    }
  }
  log().Debug("execution plan completed", {{"totalGroups", results.size()}});
  return Ok();
}

GroupExecutionResult Executor::executeGroup(std::stop_token stop, const TaskGroup& group) {
  auto start = Clock::now();
  log().Debug("executeGroup start", {{"priority", group.Priority}, {"tasks", group.Tasks.size()}});
  GroupExecutionResult out;
  out.Priority = group.Priority;
  auto parallelGroups = detectParallelGroups(group.Tasks);
  log().Debug("parallel groups detected", {{"parallelGroupCount", parallelGroups.size()}});
  for (size_t gi = 0; gi < parallelGroups.size(); ++gi) {
    if (stop.stop_requested()) {
      // No new tool starts once the run is asked to stop.
      out.Success = false;
      out.WallClockDuration = 0;
      return out;
    }
    const auto& pg = parallelGroups[gi];
    log().Debug("processing parallel group", {{"groupIndex", gi}, {"taskCount", pg.size()}});
    std::vector<ExecutionResult> results;
    if (pg.size() == 1) {
      log().Debug("executing single task", {{"toolName", group.Tasks[pg[0]].ToolName}});
      results.push_back(executeTask(stop, group.Tasks[pg[0]]));
    } else {
      std::vector<const Task*> tasks;
      for (size_t idx : pg) tasks.push_back(&group.Tasks[idx]);
      log().Debug("executing tasks in parallel", {{"parallelTaskCount", tasks.size()}});
      results = executeTasksParallel(stop, tasks);
      log().Debug("parallel execution completed", {{"resultCount", results.size()}});
    }
    bool failed = false;
    for (auto& r : results) {
      if (resultCallback) resultCallback(r);
      if (!r.Success) failed = true;
      out.Results.push_back(std::move(r));  // outputs may be large: no copies
    }
    if (failed) {
      out.Success = false;
      if (failFast) {
        out.WallClockDuration = 0;
        return out;
      }
    }
  }
  out.WallClockDuration = msSince(start);
  return out;
}

std::vector<ExecutionResult> Executor::executeTasksParallel(std::stop_token stop,
                                                            const std::vector<const Task*>& tasks) {
  int maxWorkers = env::GetMaxParallelWorkers();
  log().Debug("executeTasksParallel start",
              {{"taskCount", tasks.size()}, {"maxWorkers", maxWorkers}});
  std::vector<ExecutionResult> results(tasks.size());
  {
    ::quillmere::TaskGroup workers(static_cast<size_t>(maxWorkers));
    for (size_t i = 0; i < tasks.size(); ++i) {
      log().Debug("spawning parallel task", {{"index", i}, {"toolName", tasks[i]->ToolName}});
      workers.Go([&, i](std::stop_token) -> Status {
        log().Debug("parallel task started", {{"index", i}, {"toolName", tasks[i]->ToolName}});
        results[i] = executeTask(stop, *tasks[i]);
        log().Debug(
            "parallel task completed",
            {{"index", i}, {"toolName", tasks[i]->ToolName}, {"success", results[i].Success}});
        return Ok();
      });
    }
    (void)workers.Wait();
  }
  log().Debug("executeTasksParallel completed", {{"taskCount", tasks.size()}});
  return results;
}

// ---- one task -------------------------------------------------------------

ExecutionResult Executor::executeTask(std::stop_token stop, const Task& task) {
  auto start = Clock::now();
  ExecutionResult result;
  result.ToolName = task.ToolName;
  log().Debug("executeTask start", {{"toolName", task.ToolName},
                                    {"command", task.OpConfig.Command},
                                    {"fileCount", task.FileCount()}});
  auto info = appManager->GetCommandInfo(task.OpConfig.Command);
  if (!info) {
    log().Debug("failed to get command info",
                {{"command", task.OpConfig.Command}, {"error", info.error().message()}});
    result.Success = false;
    result.ExitCode = -1;  // nothing started
    result.Err = Wrap(info.error(), "failed to get command info");
    result.Duration = msSince(start);
    return result;
  }
  std::string dir = getWorkingDir(task.OpConfig.WorkingDirectory, task.Files, task.ProjectPath);
  log().Debug("working directory determined", {{"workingDir", dir}, {"mode", task.OpConfig.Mode}});
  const std::string& mode = task.OpConfig.Mode;
  if (mode == config::kModePerFile) {
    result = executePerFile(stop, task, *info, dir, start);
  } else if (mode == config::kModeBatch) {
    result = executeBatch(stop, task, *info, dir, start);
  } else if (mode == config::kModeWholeProject) {
    result = executeWholeProject(stop, task, *info, dir, start);
  } else {
    result.Success = false;
    result.Err = Error("unknown execution mode: " + mode);
    result.Duration = msSince(start);
  }
  log().Debug(
      "executeTask completed",
      {{"toolName", task.ToolName}, {"success", result.Success}, {"durationMs", result.Duration}});
  return result;
}

std::string Executor::getWorkingDir(const std::string& workingDir, const FileList& files,
                                    const std::string& projectPath) const {
  std::string result = rootPath;
  if (workingDir == config::kWorkingDirCwd) {
    result = cwdPath;
  } else if (workingDir == config::kWorkingDirFileDir) {
    if (!files.empty()) result = fs::Dir(files[0]);
  } else if (workingDir == config::kWorkingDirProjectRoot) {
    if (!projectPath.empty()) result = projectPath;
  }
  log().Debug("getWorkingDir", {{"mode", workingDir},
                                {"filesCount", files.size()},
                                {"projectPath", projectPath},
                                {"result", result}});
  return result;
}

std::string Executor::getRelativeDir(const std::string& dir) const {
  auto rel = fs::Rel(rootPath, dir);
  if (!rel || *rel == ".") return "";
  return *rel;
}

std::vector<std::string> Executor::replacePlaceholders(
    const std::vector<std::string>& args, const std::string& file,
    const std::vector<std::string>& files) const {
  log().Debug("replacePlaceholders",
              {{"inputArgs", args}, {"file", file}, {"filesCount", files.size()}});
  std::vector<std::string> out;
  out.reserve(args.size() + files.size());
  for (std::string arg : args) {
    if (arg.find("{files}") != std::string::npos) {
      if (arg == "{files}") {
        for (const auto& f : files) out.push_back(asArgument(f));
        continue;
      }
      std::vector<std::string> safe;
      safe.reserve(files.size());
      for (const auto& f : files) safe.push_back(asArgument(f));
      arg = strings::ReplaceAll(arg, "{files}", strings::Join(safe, " "));
    }
    if (!file.empty() && arg.find("{file}") != std::string::npos) {
      if (arg == "{file}") {
        out.push_back(asArgument(file));
        continue;
      }
      arg = strings::ReplaceAll(arg, "{file}", asArgument(file));
    }
    arg = strings::ReplaceAll(arg, "{root}", rootPath);
    arg = strings::ReplaceAll(arg, "{cwd}", cwdPath);
    out.push_back(std::move(arg));
  }
  log().Debug("replacePlaceholders result", {{"outputArgs", out}});
  return out;
}

Executor::RunOutcome Executor::runProcess(std::stop_token stop, const Task& task,
                                          const CommandInfo& info,
                                          const std::vector<std::string>& args,
                                          const std::string& dir) const {
  RunOutcome out;
  if (stop.stop_requested()) {
    out.exitCode = -1;
    out.err = interrupted();
    return out;
  }
  if (cache) cache->FilesMayChange();
  process::Options o;
  // A group of its own: a stop or the time limit reaches whatever the tool
  // starts, too.
  o.ownGroup = true;
  int limit = env::GetToolTimeout();
  o.timeLimit = std::chrono::seconds(limit);
  o.argv.push_back(info.Command);
  if (usesLeadingArgs(info)) o.argv.insert(o.argv.end(), info.Args.begin(), info.Args.end());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir;
  o.output = process::OutputMode::Combined;
  o.stop = stop;
  if (info.Type == "shell" && !info.Env.empty()) {
    auto env = process::Environ();
    for (const auto& [k, v] : info.Env) env.push_back(k + "=" + v);
    // Later entries win for most programs, but getenv takes the first: drop
    // inherited duplicates so the configured values really override.
    std::vector<std::string> merged;
    for (const auto& e : env) {
      std::string key = e.substr(0, e.find('='));
      bool overridden = info.Env.count(key) > 0 && e != key + "=" + info.Env.at(key);
      if (!overridden) merged.push_back(e);
    }
    o.env = std::move(merged);
  }
  log().Debug("buildCommand",
              {{"countOfArgs", o.argv.size() - 1},
               {"dir", dir},
               {"path", info.Command},
               {"args", std::vector<std::string>(o.argv.begin() + 1, o.argv.end())}});
  auto r = process::Run(o);
  out.output = std::move(r.output);
  out.exitCode = r.exitCode;
  if (r.timedOut) {
    out.err = Error(fmt::format("{} ran longer than its time limit of {}s ({}) and was killed",
                                task.ToolName, limit, env::ToolTimeoutVar().Name));
  } else if (r.exitCode != 0) {
    out.err = Error(processErrorText(r.exitCode, r.signal, r.startError));
  }
  return out;
}

// ---- cache ----------------------------------------------------------------

// Fewest files per hashing thread: below this a thread costs more than it saves.
constexpr size_t kHashSlice = 256;

namespace {

// Only regular files go to tools: a FIFO, socket or device that matches a
// glob would block or confuse them (git does not list such files either).
// A file that cannot be stat'ed stays: the tool reports it.
std::vector<std::string> regularOnly(std::vector<std::string> files, const std::string& tool) {
  std::erase_if(files, [&](const std::string& f) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    log().Debug("skipping file that is not a regular file", {{"file", f}, {"tool", tool}});
    return true;
  });
  return files;
}

}  // namespace

std::vector<std::string> Executor::filterFilesByCache(const Task& task) {
  const FileList& files = task.Files;
  if (!cache) return regularOnly(files.vec(), task.ToolName);
  std::vector<std::string> out;
  bool enabled = task.OpConfig.CacheEnabled();
  std::string op = cacheOperation(task.Operation);
  // Checks hash files, so they run side by side; the answers are kept by
  // index and the files to run stay in task order.
  std::vector<char> run(files.size(), 0);
  ParallelSlices(files.size(), static_cast<size_t>(env::GetMaxParallelWorkers()), kHashSlice,
                 [&](size_t begin, size_t end) {
                   for (size_t i = begin; i < end; ++i)
                     run[i] = cache->ShouldRun(files[i], task.ToolName, op, enabled) ? 1 : 0;
                 });
  for (size_t i = 0; i < files.size(); ++i)
    if (run[i]) out.push_back(files[i]);
  if (out.size() < files.size())
    log().Debug("cache hits", {{"count", files.size() - out.size()}, {"tool", task.ToolName}});
  return regularOnly(std::move(out), task.ToolName);
}

bool Executor::recordsIdentity(const Task& task) const {
  return cache && !dryRun && task.Operation == config::kOperationLint &&
         task.OpConfig.CacheEnabled();
}

Executor::Identities Executor::identify(const Task& task, const std::vector<std::string>& files) {
  Identities out;
  if (!recordsIdentity(task)) return out;
  out.resize(files.size());
  ParallelSlices(files.size(), static_cast<size_t>(env::GetMaxParallelWorkers()), kHashSlice,
                 [&](size_t begin, size_t end) {
                   for (size_t i = begin; i < end; ++i) out[i] = cache->Identify(files[i]);
                 });
  return out;
}

void Executor::updateCacheAfterSuccess(const Task& task, const std::vector<std::string>& files,
                                       const Identities& before) {
  if (!cache || dryRun) return;
  bool enabled = task.OpConfig.CacheEnabled();
  bool lint = task.Operation == config::kOperationLint;
  ParallelSlices(files.size(), static_cast<size_t>(env::GetMaxParallelWorkers()), kHashSlice,
                 [&](size_t begin, size_t end) {
                   for (size_t i = begin; i < end; ++i) {
                     const auto& f = files[i];
                     if (lint && (i >= before.size() || !before[i])) {
                       // What the tool saw is unknown: the next run checks it.
                       if (enabled)
                         log().Debug("file not recorded", {{"file", f}, {"tool", task.ToolName}});
                       continue;
                     }
                     Status st = lint ? cache->AfterLint(f, task.ToolName, enabled, *before[i])
                                      : cache->AfterFix(f, task.ToolName, enabled);
                     if (!st)
                       log().Warn(
                           "failed to update cache",
                           {{"file", f}, {"tool", task.ToolName}, {"error", st.error().message()}});
                   }
                 });
  Status st = cache->Save();
  if (!st) log().Warn("failed to save cache", {{"error", st.error().message()}});
}

// ---- modes ----------------------------------------------------------------

ExecutionResult Executor::executePerFile(std::stop_token stop, const Task& task,
                                         const CommandInfo& info, const std::string& dir,
                                         Clock::time_point start) {
  log().Debug("executePerFile start",
              {{"toolName", task.ToolName}, {"fileCount", task.FileCount()}});
  ExecutionResult result;
  result.ToolName = task.ToolName;
  std::vector<std::string> toRun = filterFilesByCache(task);
  result.WorkingDir = dir;
  result.RelativeDir = getRelativeDir(dir);
  if (toRun.empty()) {
    result.Duration = msSince(start);
    return result;
  }
  const std::vector<std::string> allFiles = task.Files.vec();
  std::vector<std::string> outputs;
  std::vector<std::string> processed;
  Identities identities;
  if (dryRun) {
    for (const auto& f : toRun) {
      auto args = replacePlaceholders(task.OpConfig.Args, f, allFiles);
      log().Debug("dry-run mode", {{"file", f}, {"args", args}});
      outputs.push_back("[DRY-RUN] " + formatCommandString(info, args));
    }
    result.Output = strings::Join(outputs, "\n");
    result.Duration = msSince(start);
    return result;
  }
  for (size_t i = 0; i < toRun.size(); ++i) {
    const std::string& f = toRun[i];
    auto args = replacePlaceholders(task.OpConfig.Args, f, allFiles);
    result.Command = formatCommandString(info, args);
    log().Debug("executing per-file command", {{"fileIndex", i}, {"file", f}, {"args", args}});
    if (stop.stop_requested()) {
      result.Success = false;
      result.ExitCode = -1;
      result.Err = interrupted();
      break;
    }
    std::optional<cache::FileIdentity> before;
    if (recordsIdentity(task)) before = cache->Identify(f);
    auto run = runProcess(stop, task, info, args, dir);
    outputs.push_back(std::move(run.output));
    if (run.err) {
      log().Debug("per-file execution failed",
                  {{"file", f}, {"exitCode", run.exitCode}, {"error", run.err->message()}});
      result.Success = false;
      result.ExitCode = run.exitCode;
      result.Err = Wrap(
          *run.err, fmt::format("failed to execute for file {} (exit code {})", f, run.exitCode));
      if (failFast) {
        log().Debug("fail-fast triggered in per-file execution");
        break;
      }
      continue;
    }
    log().Debug("per-file execution succeeded", {{"file", f}});
    processed.push_back(f);
    identities.push_back(std::move(before));
  }
  updateCacheAfterSuccess(task, processed, identities);
  if (result.Success) result.ExitCode = 0;
  result.Output = strings::Join(outputs, "\n");
  result.Duration = msSince(start);
  log().Debug("executePerFile completed", {{"toolName", task.ToolName},
                                           {"success", result.Success},
                                           {"exitCode", result.ExitCode},
                                           {"durationMs", result.Duration}});
  return result;
}

std::vector<std::vector<std::string>> Executor::chunkFilesByCommandLength(
    const std::vector<std::string>& files, const std::vector<std::string>& baseArgs,
    const CommandInfo& info) const {
  std::vector<std::vector<std::string>> chunks;
  size_t maxLength = static_cast<size_t>(env::GetMaxCommandLength());
  size_t baseLength = strings::ReplaceAll(plainCommandString(info, baseArgs), "{files}", "").size();
  if (!files.empty()) {
    std::vector<std::string> current;
    size_t length = baseLength;
    for (const auto& f : files) {
      length += f.size() + 1;
      if (length > maxLength && !current.empty()) {
        chunks.push_back(std::move(current));
        current = {f};
        length = baseLength + f.size() + 1;
      } else {
        current.push_back(f);
      }
    }
    if (!current.empty()) chunks.push_back(std::move(current));
  }
  log().Debug("chunkFilesByCommandLength", {{"totalFiles", files.size()},
                                            {"chunkCount", chunks.size()},
                                            {"baseLength", baseLength},
                                            {"maxLength", maxLength}});
  return chunks;
}

// One process over `files` (none for a whole-project run); `kind` names the
// mode in log messages ("batch" or "whole-project").
ExecutionResult Executor::runOnce(std::stop_token stop, const Task& task, const CommandInfo& info,
                                  const std::string& dir, const std::vector<std::string>& files,
                                  const char* kind, Clock::time_point start) {
  ExecutionResult result;
  result.ToolName = task.ToolName;
  result.WorkingDir = dir;
  result.RelativeDir = getRelativeDir(dir);
  auto args = replacePlaceholders(task.OpConfig.Args, "", files);
  result.Command = formatCommandString(info, args);
  if (dryRun) {
    log().Debug("dry-run mode", {{"args", args}});
    result.Output = "[DRY-RUN] " + result.Command;
    result.Duration = msSince(start);
    return result;
  }
  log().Debug(fmt::format("executing {} command", kind), {{"args", args}, {"workingDir", dir}});
  auto run = runProcess(stop, task, info, args, dir);
  result.Output = std::move(run.output);
  result.ExitCode = run.exitCode;
  if (run.err) {
    log().Debug(fmt::format("{} execution failed", kind),
                {{"exitCode", run.exitCode}, {"error", run.err->message()}});
    result.Success = false;
    result.Err = Wrap(*run.err, fmt::format("failed to execute (exit code {})", run.exitCode));
  } else {
    log().Debug(fmt::format("{} execution succeeded", kind));
  }
  result.Duration = msSince(start);
  return result;
}

ExecutionResult Executor::executeBatchChunk(std::stop_token stop, const Task& task,
                                            const CommandInfo& info, const std::string& dir,
                                            const std::vector<std::string>& chunk,
                                            Clock::time_point start) {
  return runOnce(stop, task, info, dir, chunk, "batch", start);
}

ExecutionResult Executor::executeBatch(std::stop_token stop, const Task& task,
                                       const CommandInfo& info, const std::string& dir,
                                       Clock::time_point start) {
  log().Debug("executeBatch start", {{"toolName", task.ToolName}, {"fileCount", task.FileCount()}});
  std::vector<std::string> toRun = filterFilesByCache(task);
  if (toRun.empty()) {
    ExecutionResult r;
    r.ToolName = task.ToolName;
    r.Duration = msSince(start);
    return r;
  }
  std::vector<std::string> rel;
  rel.reserve(toRun.size());
  for (const auto& f : toRun) {
    auto r = fs::Rel(dir, f);
    if (!r) {
      log().Debug("failed to make path relative",
                  {{"file", f}, {"baseDir", dir}, {"error", r.error().message()}});
      rel.push_back(f);
    } else {
      rel.push_back(*r);
    }
  }
  if (log().Enabled(logger::Level::Debug))
    log().Debug("makeRelativePaths",
                {{"baseDir", dir}, {"fileCount", toRun.size()}, {"relativePaths", rel}});
  auto chunks = chunkFilesByCommandLength(rel, task.OpConfig.Args, info);
  log().Debug("files split into chunks", {{"chunkCount", chunks.size()}});
  // Taken before any chunk starts: a pass records the content the tool saw.
  Identities before = identify(task, toRun);
  ExecutionResult result;
  if (chunks.size() == 1) {
    result = executeBatchChunk(stop, task, info, dir, chunks[0], start);
  } else {
    int maxWorkers = env::GetMaxParallelWorkers();
    log().Debug("executeBatchChunksParallel start",
                {{"chunkCount", chunks.size()}, {"maxWorkers", maxWorkers}});
    std::vector<ExecutionResult> chunkResults(chunks.size());
    std::mutex mu;
    bool anyFailed = false;
    {
      ::quillmere::TaskGroup workers(static_cast<size_t>(maxWorkers));
      for (size_t i = 0; i < chunks.size(); ++i) {
        log().Debug("spawning chunk execution",
                    {{"chunkIndex", i}, {"fileCount", chunks[i].size()}});
        workers.Go([&, i](std::stop_token) -> Status {
          auto chunkStart = Clock::now();
          chunkResults[i] = executeBatchChunk(stop, task, info, dir, chunks[i], chunkStart);
          log().Debug("chunk execution completed", {{"chunkIndex", i},
                                                    {"success", chunkResults[i].Success},
                                                    {"durationMs", chunkResults[i].Duration}});
          if (!chunkResults[i].Success) {
            std::lock_guard lock(mu);
            anyFailed = true;
          }
          return Ok();
        });
      }
      (void)workers.Wait();
    }
    result.ToolName = task.ToolName;
    result.Success = !anyFailed;
    std::vector<std::string> sections, errors;
    for (size_t i = 0; i < chunkResults.size(); ++i) {
      if (!chunkResults[i].Output.empty())
        sections.push_back(
            fmt::format("=== Chunk {}/{} ===\n{}", i + 1, chunks.size(), chunkResults[i].Output));
      if (!chunkResults[i].Success && errors.empty()) {
        // The first failed chunk stands for the run in the report; the
        // error lists every failed chunk with its exit status.
        result.ExitCode = chunkResults[i].ExitCode;
        result.Command = chunkResults[i].Command;
        result.WorkingDir = chunkResults[i].WorkingDir;
        result.RelativeDir = chunkResults[i].RelativeDir;
        result.ShowError = true;
      }
      if (!chunkResults[i].Success)
        errors.push_back(
            Wrap(chunkResults[i].Err.value_or(Error("failed")), fmt::format("chunk {}", i + 1))
                .message());
    }
    result.Output = strings::Join(sections, "\n");
    if (!errors.empty())
      result.Err = Error(fmt::format("batch execution had {} failures: {}", errors.size(),
                                     strings::BracketList(errors)));
    result.Duration = msSince(start);
    log().Debug("executeBatchChunksParallel completed", {{"toolName", task.ToolName},
                                                         {"success", result.Success},
                                                         {"chunkCount", chunks.size()},
                                                         {"durationMs", result.Duration}});
  }
  if (result.Success) updateCacheAfterSuccess(task, toRun, before);
  return result;
}

ExecutionResult Executor::executeWholeProject(std::stop_token stop, const Task& task,
                                              const CommandInfo& info, const std::string& dir,
                                              Clock::time_point start) {
  log().Debug("executeWholeProject start", {{"toolName", task.ToolName}});
  ExecutionResult result = runOnce(stop, task, info, dir, {}, "whole-project", start);
  log().Debug("executeWholeProject completed", {{"toolName", task.ToolName},
                                                {"success", result.Success},
                                                {"exitCode", result.ExitCode},
                                                {"durationMs", result.Duration}});
  return result;
}

}  // namespace quillmere::tooling

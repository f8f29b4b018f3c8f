#include "tooling/task_runner.hpp"

#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/task_group.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::tooling {

namespace {

const logger::Logger& log() { return logger::Cmd(); }

Error interrupted() { return Error("interrupted", ErrorKind::Canceled); }

size_t maxWorkers() { return static_cast<size_t>(env::GetMaxParallelWorkers()); }

}  // namespace

TaskRunner::TaskRunner(std::string root, std::string cwd, bool dry, bool ff, const AppManager* apps,
                       ResultCache* c, Seams s)
    : rootPath(std::move(root)),
      cwdPath(std::move(cwd)),
      dryRun(dry),
      failFast(ff),
      appManager(apps),
      cache(c),
      seams(s) {}

// The start time is taken before the command lookup and passed down, so the duration also covers
// cache checks and hashing, not just the tool. Each mode returns a fresh result that replaces the
// one begun here, which is why each sets ToolName again.
ExecutionResult TaskRunner::Run(std::stop_token stop, const Task& task) {
  auto start = seams.clock.Now();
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
    result.Duration = seams.clock.MsSince(start);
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
    // The empty file list makes this a run without file arguments; the cache is neither asked for
    // files to skip nor updated.
    result = runOnce(stop, task, *info, dir, {}, "whole-project", start);
  } else {
    result.Success = false;
    result.Err = Error("unknown execution mode: " + mode);
    result.Duration = seams.clock.MsSince(start);
  }
  log().Debug(
      "executeTask completed",
      {{"toolName", task.ToolName}, {"success", result.Success}, {"durationMs", result.Duration}});
  return result;
}

// Starts from the root and changes it only when the mode has something to offer: a file-directory
// task without files, a project task without a path and an unrecognised mode all end at the root.
// For several files, the first one decides. It is taken from the task's full list, before cached
// files are dropped, so the directory does not depend on cache hits.
std::string TaskRunner::getWorkingDir(const std::string& workingDir, const FileList& files,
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

// An empty string means the root itself, and also a directory for which no relative path could be
// made.
std::string TaskRunner::getRelativeDir(const std::string& dir) const {
  auto rel = fs::Rel(rootPath, dir);
  if (!rel || *rel == ".") return "";
  return *rel;
}

// Per-file runs pass the current file plus the task's whole list; batch and whole-project runs
// pass an empty file, with the chunk or nothing as the list.
std::vector<std::string> TaskRunner::args(const Task& task, const std::string& file,
                                          const std::vector<std::string>& files) const {
  return replacePlaceholders(task.OpConfig.Args, file, files, rootPath, cwdPath);
}

TaskRunner::RunOutcome TaskRunner::runProcess(std::stop_token stop, const Task& task,
                                              const CommandInfo& info,
                                              const std::vector<std::string>& args,
                                              const std::string& dir) const {
  RunOutcome out;
  // Checked again here because a chunk may have waited for a free worker since the stop was asked
  // for. The exit code -1 marks a process that was never started.
  if (stop.stop_requested()) {
    out.exitCode = -1;
    out.err = interrupted();
    return out;
  }
  // Has to precede the launch: once the tool runs, what the cache learned about a file earlier may
  // no longer hold.
  if (cache) cache->FilesMayChange();
  process::Options o = launchOptions(info, args, dir, stop);
  auto r = seams.launcher.Launch(o);
  out.output = std::move(r.output);
  out.exitCode = r.exitCode;
  // The time limit is tested before the exit code, so a killed tool is reported with its limit and
  // the variable that sets it instead of a bare exit status.
  if (r.timedOut) {
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(o.timeLimit).count();
    out.err = Error(fmt::format("{} ran longer than its time limit of {}s ({}) and was killed",
                                task.ToolName, limit, env::ToolTimeoutVar().Name));
  } else if (r.exitCode != 0) {
    out.err = Error(processErrorText(r.exitCode, r.signal, r.startError));
  }
  return out;
}

// ---- modes ----------------------------------------------------------------

ExecutionResult TaskRunner::executePerFile(std::stop_token stop, const Task& task,
                                           const CommandInfo& info, const std::string& dir,
                                           TimePoint start) {
  log().Debug("executePerFile start",
              {{"toolName", task.ToolName}, {"fileCount", task.FileCount()}});
  ExecutionResult result;
  result.ToolName = task.ToolName;
  Picked picked = filterFilesByCache(task);
  PathsView toRun = view(task, picked);
  result.WorkingDir = dir;
  result.RelativeDir = getRelativeDir(dir);
  const std::vector<std::string> allFiles =
      toRun.empty() ? std::vector<std::string>{} : task.Files.vec();
  std::vector<std::string> outputs;
  Picked processed;
  Identities identities;
  for (size_t i = 0; i < toRun.size(); ++i) {
    const std::string& f = toRun[i];
    auto fileArgs = args(task, f, allFiles);
    if (dryRun) {
      log().Debug("dry-run mode", {{"file", f}, {"args", fileArgs}});
      outputs.push_back("[DRY-RUN] " + formatCommandString(info, fileArgs));
      continue;
    }
    result.Command = formatCommandString(info, fileArgs);
    log().Debug("executing per-file command", {{"fileIndex", i}, {"file", f}, {"args", fileArgs}});
    if (stop.stop_requested()) {
      result.Success = false;
      result.ExitCode = -1;
      result.Err = interrupted();
      break;
    }
    std::optional<cache::FileIdentity> before;
    if (recordsIdentity(task)) before = cache->Identify(f);
    auto run = runProcess(stop, task, info, fileArgs, dir);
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
    processed.push_back(picked[i]);
    identities.push_back(std::move(before));
  }
  if (!toRun.empty() && !dryRun) updateCacheAfterSuccess(task, processed, std::move(identities));
  result.Output = strings::Join(outputs, "\n");
  result.Duration = seams.clock.MsSince(start);
  log().Debug("executePerFile completed", {{"toolName", task.ToolName},
                                           {"success", result.Success},
                                           {"exitCode", result.ExitCode},
                                           {"durationMs", result.Duration}});
  return result;
}

// One process over `files` (none for a whole-project run); `kind` names the
// mode in log messages ("batch" or "whole-project").
ExecutionResult TaskRunner::runOnce(std::stop_token stop, const Task& task, const CommandInfo& info,
                                    const std::string& dir, const std::vector<std::string>& files,
                                    const char* kind, TimePoint start) {
  ExecutionResult result;
  result.ToolName = task.ToolName;
  result.WorkingDir = dir;
  result.RelativeDir = getRelativeDir(dir);
  auto runArgs = args(task, "", files);
  // Set before the dry-run exit, which prints it, and before the launch, so a failed run can also
  // show its command.
  result.Command = formatCommandString(info, runArgs);
  if (dryRun) {
    log().Debug("dry-run mode", {{"args", runArgs}});
    result.Output = "[DRY-RUN] " + result.Command;
    result.Duration = seams.clock.MsSince(start);
    return result;
  }
  log().Debug(fmt::format("executing {} command", kind), {{"args", runArgs}, {"workingDir", dir}});
  auto run = runProcess(stop, task, info, runArgs, dir);
  // Output and exit code are taken over for failures too; the error is added to them.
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
  result.Duration = seams.clock.MsSince(start);
  return result;
}

ExecutionResult TaskRunner::executeBatch(std::stop_token stop, const Task& task,
                                         const CommandInfo& info, const std::string& dir,
                                         TimePoint start) {
  log().Debug("executeBatch start", {{"toolName", task.ToolName}, {"fileCount", task.FileCount()}});
  // Taken before any chunk starts: a pass records the content the tool saw.
  // Hashing a file shows it is a regular one, so only those that cannot be
  // read are stat'ed for that.
  const bool identities = recordsIdentity(task);
  Picked picked = filterFilesByCache(task, !identities);
  Identities before = identify(task, picked);
  PathsView toRun = view(task, picked);
  if (toRun.empty()) {
    ExecutionResult r;
    r.ToolName = task.ToolName;
    r.Duration = seams.clock.MsSince(start);
    return r;
  }
  // The names relative to `dir` are taken twice, to measure the chunks and
  // when a chunk starts, so that they are never all held at once; below
  // `dir` they are views into the task's paths.
  const std::string dirSlash = dir == "/" ? dir : dir + "/";
  std::string relBuf;
  auto relOf = [&](size_t i, std::string& buf) -> std::string_view {
    const std::string& f = toRun[i];
    if (auto r = fs::RelFast(dir, dirSlash, f, buf)) return *r;
    log().Debug("failed to make path relative",
                {{"file", f}, {"baseDir", dir}, {"error", fs::Rel(dir, f).error().message()}});
    return f;
  };
  std::vector<uint32_t> lengths(toRun.size());
  for (size_t i = 0; i < toRun.size(); ++i)
    lengths[i] = static_cast<uint32_t>(relOf(i, relBuf).size());
  auto chunkOf = [&](ChunkRange range) {
    std::vector<std::string> out;
    out.reserve(range.second - range.first);
    std::string buf;
    for (size_t i = range.first; i < range.second; ++i) out.emplace_back(relOf(i, buf));
    return out;
  };
  if (log().Enabled(logger::Level::Debug))
    log().Debug("makeRelativePaths", {{"baseDir", dir},
                                      {"fileCount", toRun.size()},
                                      {"relativePaths", chunkOf({0, toRun.size()})}});
  auto chunks = chunkRangesByCommandLength(lengths, task.OpConfig.Args, info);
  lengths = std::vector<uint32_t>();
  log().Debug("files split into chunks", {{"chunkCount", chunks.size()}});
  ExecutionResult result =
      chunks.size() == 1 ? runOnce(stop, task, info, dir, chunkOf(chunks[0]), "batch", start)
                         : executeChunksParallel(stop, task, info, dir, chunks, chunkOf, start);
  if (result.Success) updateCacheAfterSuccess(task, picked, std::move(before));
  return result;
}

ExecutionResult TaskRunner::executeChunksParallel(
    std::stop_token stop, const Task& task, const CommandInfo& info, const std::string& dir,
    const std::vector<ChunkRange>& chunks,
    const std::function<std::vector<std::string>(ChunkRange)>& chunkOf, TimePoint start) {
  log().Debug("executeBatchChunksParallel start",
              {{"chunkCount", chunks.size()}, {"maxWorkers", maxWorkers()}});
  std::vector<ExecutionResult> chunkResults(chunks.size());
  std::mutex mu;
  bool anyFailed = false;
  {
    ::quillmere::TaskGroup workers(maxWorkers());
    for (size_t i = 0; i < chunks.size(); ++i) {
      log().Debug("spawning chunk execution",
                  {{"chunkIndex", i}, {"fileCount", chunks[i].second - chunks[i].first}});
      workers.Go([&, i](std::stop_token) -> Status {
        chunkResults[i] =
            runOnce(stop, task, info, dir, chunkOf(chunks[i]), "batch", seams.clock.Now());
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
  ExecutionResult result;
  result.ToolName = task.ToolName;
  result.Success = !anyFailed;
  std::vector<std::string> sections, errors;
  for (size_t i = 0; i < chunkResults.size(); ++i) {
    const auto& c = chunkResults[i];
    if (!c.Output.empty())
      sections.push_back(fmt::format("=== Chunk {}/{} ===\n{}", i + 1, chunks.size(), c.Output));
    if (!c.Success && errors.empty()) {
      // The first failed chunk stands for the run in the report; the error
      // lists every failed chunk with its exit status.
      result.ExitCode = c.ExitCode;
      result.Command = c.Command;
      result.WorkingDir = c.WorkingDir;
      result.RelativeDir = c.RelativeDir;
      result.ShowError = true;
    }
    if (!c.Success)
      errors.push_back(
          Wrap(c.Err.value_or(Error("failed")), fmt::format("chunk {}", i + 1)).message());
  }
  result.Output = strings::Join(sections, "\n");
  if (!errors.empty())
    result.Err = Error(fmt::format("batch execution had {} failures: {}", errors.size(),
                                   strings::BracketList(errors)));
  result.Duration = seams.clock.MsSince(start);
  log().Debug("executeBatchChunksParallel completed", {{"toolName", task.ToolName},
                                                       {"success", result.Success},
                                                       {"chunkCount", chunks.size()},
                                                       {"durationMs", result.Duration}});
  return result;
}

}  // namespace quillmere::tooling

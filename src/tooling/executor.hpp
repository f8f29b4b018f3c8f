#pragma once
// Runs an ExecutionPlan: priority groups in order, non-conflicting tasks of
// a group in parallel, each task per file, in batches or once for the whole
// project, skipping files whose earlier result is still valid.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "binmanager/binmanager.hpp"
#include "cache/hashing.hpp"
#include "tooling/types.hpp"

namespace quillmere::tooling {

// The registry as the executor reaches it (only GetCommandInfo is used).
using CommandInfo = binmanager::CommandInfo;
using AppManager = binmanager::AppManager;

// The result cache as the executor uses it; implementations lock internally.
class ResultCache {
 public:
  virtual ~ResultCache() = default;
  virtual bool ShouldRun(const std::string& file, const std::string& toolName,
                         const std::string& operation, bool toolCacheEnabled) = 0;
  // What `file` holds before a tool reads it; nullopt when that cannot be
  // told (the file is then not recorded).
  virtual std::optional<cache::FileIdentity> Identify(const std::string& file) = 0;
  // Records a passed lint of the content `before`, if the file still has it.
  virtual Status AfterLint(const std::string& file, const std::string& toolName,
                           bool toolCacheEnabled, const cache::FileIdentity& before) = 0;
  virtual Status AfterFix(const std::string& file, const std::string& toolName,
                          bool toolCacheEnabled) = 0;
  virtual Status Save() = 0;
  // Called before any tool process starts: from then on a file may differ
  // from what was seen of it earlier in the run.
  virtual void FilesMayChange() {}
};

struct ExecutionResult {
  std::string ToolName;
  bool Success = true;
  std::string Output;
  std::optional<Error> Err;  // the failure, if any
  int64_t Duration = 0;      // whole milliseconds
  std::string Command;
  int ExitCode = 0;
  std::string WorkingDir;
  std::string RelativeDir;
  // The error tells more than the exit code and command do (several chunks
  // of a batch failed): the report shows it.
  bool ShowError = false;
};

struct GroupExecutionResult {
  int64_t Priority = 0;
  std::vector<ExecutionResult> Results;
  bool Success = true;
  int64_t WallClockDuration = 0;  // whole milliseconds; 0 when cut short
};

using ResultCallback = std::function<void(const ExecutionResult&)>;

class Executor {
 public:
  Executor(std::string rootPath, std::string cwdPath, bool dryRun, bool failFast,
           const AppManager* appManager, ResultCache* cache);

  void SetResultCallback(ResultCallback cb) { resultCallback = std::move(cb); }

  // Runs the plan. `results` receives the group results so far even when
  // fail-fast stops the plan with "group with priority N failed".
  Status Execute(std::stop_token stop, const ExecutionPlan& plan,
                 std::vector<GroupExecutionResult>& results);

  GroupExecutionResult executeGroup(std::stop_token stop, const TaskGroup& group);
  std::vector<ExecutionResult> executeTasksParallel(std::stop_token stop,
                                                    const std::vector<const Task*>& tasks);
  ExecutionResult executeTask(std::stop_token stop, const Task& task);

  std::string getWorkingDir(const std::string& workingDir, const FileList& files,
                            const std::string& projectPath) const;
  std::vector<std::string> replacePlaceholders(const std::vector<std::string>& args,
                                               const std::string& file,
                                               const std::vector<std::string>& files) const;
  std::vector<std::vector<std::string>> chunkFilesByCommandLength(
      const std::vector<std::string>& files, const std::vector<std::string>& baseArgs,
      const CommandInfo& cmdInfo) const;

 private:
  struct RunOutcome {
    std::string output;
    int exitCode = 0;
    std::optional<Error> err;
  };
  using Identities = std::vector<std::optional<cache::FileIdentity>>;
  RunOutcome runProcess(std::stop_token stop, const Task& task, const CommandInfo& info,
                        const std::vector<std::string>& args, const std::string& dir) const;
  std::vector<std::string> filterFilesByCache(const Task& task);
  // Whether a passed run of the task is recorded per file content, and so
  // needs each file's identity from before the run.
  bool recordsIdentity(const Task& task) const;
  Identities identify(const Task& task, const std::vector<std::string>& files);
  // `before` holds the files' identities (see recordsIdentity), or nothing.
  void updateCacheAfterSuccess(const Task& task, const std::vector<std::string>& files,
                               const Identities& before);
  std::string getRelativeDir(const std::string& dir) const;

  ExecutionResult executePerFile(std::stop_token stop, const Task& task, const CommandInfo& info,
                                 const std::string& dir,
                                 std::chrono::steady_clock::time_point start);
  ExecutionResult executeBatch(std::stop_token stop, const Task& task, const CommandInfo& info,
                               const std::string& dir, std::chrono::steady_clock::time_point start);
  ExecutionResult executeBatchChunk(std::stop_token stop, const Task& task, const CommandInfo& info,
                                    const std::string& dir, const std::vector<std::string>& chunk,
                                    std::chrono::steady_clock::time_point start);
  ExecutionResult runOnce(std::stop_token stop, const Task& task, const CommandInfo& info,
                          const std::string& dir, const std::vector<std::string>& files,
                          const char* kind, std::chrono::steady_clock::time_point start);
  ExecutionResult executeWholeProject(std::stop_token stop, const Task& task,
                                      const CommandInfo& info, const std::string& dir,
                                      std::chrono::steady_clock::time_point start);

  std::string rootPath;
  std::string cwdPath;
  bool dryRun;
  bool failFast;
  const AppManager* appManager;
  ResultCache* cache;
  ResultCallback resultCallback;
};

// "%s %s" of the command and its arguments (leading registry arguments first
// for uvx, pnpm and shell apps).
std::string formatCommandString(const CommandInfo& info, const std::vector<std::string>& args);

// Go-style text of how a process ended: "exit status 2", "signal: killed".
std::string processErrorText(int exitCode, int signal, const std::string& startError);

}  // namespace quillmere::tooling

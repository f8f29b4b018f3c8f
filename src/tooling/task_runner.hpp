#pragma once
// Runs one task of an ExecutionPlan: per file, in batches (in parallel
// chunks when the command line would be too long) or once for the whole
// project, skipping files whose earlier result is still valid and recording
// the passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/path_list.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "binmanager/binmanager.hpp"
#include "cache/hashing.hpp"
#include "tooling/command.hpp"
#include "tooling/types.hpp"

namespace quillmere::tooling {

// The registry as the runner reaches it (only GetCommandInfo is used).
using AppManager = binmanager::AppManager;

// What each file of a run held before the tool read it; empty where that
// cannot be told.
using Identities = cache::Identities;

// The result cache as the runner uses it; implementations lock internally.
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
  // Identify for each of `files`, on up to `threads` threads.
  virtual Identities IdentifyAll(PathsView files, size_t threads);
  // Records the passes of one successful run of a tool over `files`: for
  // lint, of each file that still has its identity in `before` (files
  // without one are skipped); for fix, of the content each has now. What
  // AfterLint or AfterFix would fail with goes to onError. Implementations
  // may take one lock for many files; by default each file is recorded
  // alone.
  virtual void RecordPasses(PathsView files, const std::string& toolName, bool lint,
                            bool toolCacheEnabled, const Identities& before, size_t threads,
                            const cache::FileError& onError);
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

// Where a task's tools start and its durations are read; tests of the
// scheduling put stand-ins here.
struct Seams {
  process::Launcher& launcher = process::SystemLauncher();
  const Clock& clock = SteadyClock();
};

class TaskRunner {
 public:
  TaskRunner(std::string rootPath, std::string cwdPath, bool dryRun, bool failFast,
             const AppManager* appManager, ResultCache* cache, Seams seams);

  // Runs the task in its mode; a failure is in the result, never thrown.
  ExecutionResult Run(std::stop_token stop, const Task& task);

  std::string getWorkingDir(const std::string& workingDir, const FileList& files,
                            const std::string& projectPath) const;

 private:
  struct RunOutcome {
    std::string output;
    int exitCode = 0;
    std::optional<Error> err;
  };
  using TimePoint = Clock::TimePoint;
  RunOutcome runProcess(std::stop_token stop, const Task& task, const CommandInfo& info,
                        const std::vector<std::string>& args, const std::string& dir) const;
  std::vector<std::string> args(const Task& task, const std::string& file,
                                const std::vector<std::string>& files) const;
  // Files picked from a task by their positions in task.Files.shared(): a
  // run over many files keeps 4 bytes per file instead of a copy of its path.
  using Picked = std::vector<uint32_t>;
  static PathsView view(const Task& task, const Picked& picked);
  // The files whose result is not known (and, with `regular`, that are
  // regular files).
  Picked filterFilesByCache(const Task& task, bool regular = true);
  // Whether a passed run of the task is recorded per file content, and so
  // needs each file's identity from before the run.
  bool recordsIdentity(const Task& task) const;
  // The files' identities (see recordsIdentity); a file that has none and
  // is not a regular file is dropped from `files`, which hashing it has
  // shown already for the rest.
  Identities identify(const Task& task, Picked& files);
  // `before` holds the files' identities (see recordsIdentity), or nothing.
  void updateCacheAfterSuccess(const Task& task, const Picked& files, Identities before);
  std::string getRelativeDir(const std::string& dir) const;

  ExecutionResult executePerFile(std::stop_token stop, const Task& task, const CommandInfo& info,
                                 const std::string& dir, TimePoint start);
  ExecutionResult executeBatch(std::stop_token stop, const Task& task, const CommandInfo& info,
                               const std::string& dir, TimePoint start);
  ExecutionResult executeChunksParallel(
      std::stop_token stop, const Task& task, const CommandInfo& info, const std::string& dir,
      const std::vector<ChunkRange>& chunks,
      const std::function<std::vector<std::string>(ChunkRange)>& chunkOf, TimePoint start);
  ExecutionResult runOnce(std::stop_token stop, const Task& task, const CommandInfo& info,
                          const std::string& dir, const std::vector<std::string>& files,
                          const char* kind, TimePoint start);

  std::string rootPath;
  std::string cwdPath;
  bool dryRun;
  bool failFast;
  const AppManager* appManager;
  ResultCache* cache;
  Seams seams;
};

}  // namespace quillmere::tooling

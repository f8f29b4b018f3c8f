// The task runner's side of the result cache: which files still need the
// tool, what they held before it ran, and recording the passes after it.
#include <sys/stat.h>

#include <algorithm>

#include "base/task_group.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "tooling/task_runner.hpp"
#include "traverser/walker.hpp"

namespace quillmere::tooling {

namespace {

const logger::Logger& log() { return logger::Cmd(); }

size_t maxWorkers() { return static_cast<size_t>(env::GetMaxParallelWorkers()); }

// The checks are mostly lookups in memory, with a stat or a hash for the few
// files that changed: as many threads as a walk's, however few tools run at
// once.
size_t checkWorkers() { return std::max(maxWorkers(), traverser::DefaultWalkWorkers()); }

std::string cacheOperation(const std::string& op) {
  return op == config::kOperationLint ? "lint" : "fix";
}

// Fewest files per hashing thread: below this a thread costs more than it saves.
constexpr size_t kHashSlice = 256;

// Only regular files go to tools: a FIFO, socket or device that matches a
// glob would block or confuse them (git does not list such files either).
// A file that cannot be stat'ed stays: the tool reports it.
bool regularOrUnknown(const std::string& f, const std::string& tool) {
  struct stat st {};
  if (::stat(f.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  log().Debug("skipping file that is not a regular file", {{"file", f}, {"tool", tool}});
  return false;
}

const std::vector<std::string>& noFiles() {
  static const std::vector<std::string> none;
  return none;
}

}  // namespace

void ResultCache::RecordPasses(PathsView files, const std::string& tool, bool lint, bool enabled,
                               const Identities& before, size_t, const cache::FileError& onError) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (lint && (i >= before.size() || !before.has(i))) continue;
    Status st = lint ? AfterLint(files[i], tool, enabled, *before.at(i))
                     : AfterFix(files[i], tool, enabled);
    if (!st && onError) onError(i, st.error());
  }
}

Identities ResultCache::IdentifyAll(PathsView files, size_t threads) {
  std::vector<std::optional<cache::FileIdentity>> out(files.size());
  ParallelSlices(files.size(), threads, kHashSlice, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out[i] = Identify(files[i]);
  });
  return Identities(std::move(out));
}

PathsView TaskRunner::view(const Task& task, const Picked& picked) {
  return {task.Files ? *task.Files.shared() : noFiles(), picked};
}

TaskRunner::Picked TaskRunner::filterFilesByCache(const Task& task, bool regular) {
  const FileList& files = task.Files;
  Picked out;
  out.reserve(files.size());
  if (!cache) {
    for (size_t i = 0; i < files.size(); ++i)
      if (regularOrUnknown(files[i], task.ToolName))
        out.push_back(static_cast<uint32_t>(files.position(i)));
    return out;
  }
  bool enabled = task.OpConfig.CacheEnabled();
  std::string op = cacheOperation(task.Operation);
  // Checks hash files, so they run side by side; the answers are kept by
  // index and the files to run stay in task order.
  std::vector<char> run(files.size(), 0);
  ParallelSlices(files.size(), checkWorkers(), kHashSlice, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      run[i] = cache->ShouldRun(files[i], task.ToolName, op, enabled) ? 1 : 0;
  });
  for (size_t i = 0; i < files.size(); ++i)
    if (run[i] && (!regular || regularOrUnknown(files[i], task.ToolName)))
      out.push_back(static_cast<uint32_t>(files.position(i)));
  if (auto hits = static_cast<size_t>(std::count(run.begin(), run.end(), 0)))
    log().Debug("cache hits", {{"count", hits}, {"tool", task.ToolName}});
  return out;
}

bool TaskRunner::recordsIdentity(const Task& task) const {
  return cache && !dryRun && task.Operation == config::kOperationLint &&
         task.OpConfig.CacheEnabled();
}

Identities TaskRunner::identify(const Task& task, Picked& files) {
  Identities out;
  if (!recordsIdentity(task)) return out;
  PathsView paths = view(task, files);
  out = cache->IdentifyAll(paths, maxWorkers());
  // A file that could not be read may be a FIFO or a device: only regular
  // files go to tools.
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!out.has(i) && !regularOrUnknown(paths[i], task.ToolName)) continue;
    if (kept != i) {
      files[kept] = files[i];
      out.moveTo(kept, i);
    }
    ++kept;
  }
  files.resize(kept);
  out.truncate(kept);
  return out;
}

void TaskRunner::updateCacheAfterSuccess(const Task& task, const Picked& picked,
                                         Identities before) {
  if (!cache || dryRun) return;
  PathsView files = view(task, picked);
  bool enabled = task.OpConfig.CacheEnabled();
  bool lint = task.Operation == config::kOperationLint;
  if (lint && enabled && log().Enabled(logger::Level::Debug))
    for (size_t i = 0; i < files.size(); ++i)
      if (i >= before.size() || !before.has(i))
        // What the tool saw is unknown: the next run checks it.
        log().Debug("file not recorded", {{"file", files[i]}, {"tool", task.ToolName}});
  cache->RecordPasses(
      files, task.ToolName, lint, enabled, before, maxWorkers(), [&](size_t i, const Error& e) {
        log().Warn("failed to update cache",
                   {{"file", files[i]}, {"tool", task.ToolName}, {"error", e.message()}});
      });
  // What the files held is recorded now; saving builds tables of its own.
  before = Identities();
  Status st = cache->Save();
  if (!st) log().Warn("failed to save cache", {{"error", st.error().message()}});
}

}  // namespace quillmere::tooling

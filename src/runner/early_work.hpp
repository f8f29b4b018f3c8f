#pragma once
// The early work of a run: listing the files below the working directory and reading the result
// cache's stat memo, while the configuration loads on one core. The walk,
// spread over the cores, lists each directory and stats the files it lists
// relative to the open directory; once the memo is read, its entries are
// checked against those stats, so an unchanged file is stat'ed once. A
// directory whose stamp has not moved since an earlier run is not read
// again: its entries come from the listings remembered then
// (runner/walk_state), which are written again, beside planning, when
// the walk read something new. A whole-repository run from the root may
// instead take its listing and stats from a file monitor (monitor/listing).
// A run over named files (`targeted`) lists nothing and leaves the memo
// alone: the planner looks at those files only, so the run's cost follows
// them and not the size of the repository; a commit-time run reads its
// staged list meanwhile. Destroying it stops the listing and waits for all
// of its work.
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "cache/cache.hpp"
#include "runner/run.hpp"
#include "runner/selection.hpp"
#include "traverser/walker.hpp"

namespace quillmere::runner {

class EarlyWork {
 public:
  EarlyWork(std::string root, const std::string& cwd, const std::string& cachePath, bool preload,
            bool targeted, const RunRequest& request);
  EarlyWork(const EarlyWork&) = delete;
  EarlyWork& operator=(const EarlyWork&) = delete;
  ~EarlyWork() { stop_.request_stop(); }  // the futures then wait

  const std::string& root() const { return root_; }
  // The listing; a walk that read directories anew keeps them for the next
  // run, beside planning.
  traverser::WalkResult TakeScan();
  // Null when nothing was preloaded.
  std::future<std::unique_ptr<cache::CachePreload>> TakePreload() { return std::move(preload_); }
  // The staged list of a commit-time run, read from the start.
  StagedList* Staged() { return &staged_; }

 private:
  std::string root_;
  std::string cachePath_;
  StagedList staged_;
  int64_t walkStartedAt_ = 0;  // set by the walk's thread before it starts
  std::stop_source stop_;
  std::future<traverser::WalkResult> scan_;
  std::future<std::unique_ptr<cache::CachePreload>> preload_;
  std::future<void> remembering_;
};

}  // namespace quillmere::runner

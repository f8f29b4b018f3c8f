#pragma once
// A bounded group of tasks on worker threads: at most `limit` run at once,
// the first error wins and cancels the rest (tasks see it through their
// stop token; tasks still queued are dropped). Tasks may add further tasks.
// Every thread is joined by Wait() or the destructor.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace quillmere {

class TaskGroup {
 public:
  using Fn = std::function<Status(std::stop_token)>;

  explicit TaskGroup(size_t limit);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  void Go(Fn fn);
  // Waits for every task; returns the first error, if any.
  Status Wait();
  void Cancel() { stop_.request_stop(); }

 private:
  void workerLoop();

  size_t limit_;
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable cv_;      // work available or closing
  std::condition_variable idleCv_;  // all work done
  std::deque<Fn> queue_;
  size_t running_ = 0;
  size_t idle_ = 0;
  bool closing_ = false;
  std::optional<Error> firstError_;
  std::vector<std::jthread> workers_;
};

// Calls fn(begin, end) over [0, n) split into contiguous slices of
// minSlice items (the last may be shorter), on at most `limit` threads and
// no more than the machine has cores (the caller's thread among them), and
// returns when every slice is done. Threads take the next slice as they
// finish one, so uneven slices even out. For independent work over a list
// whose results are written by index, so the order of the list is kept.
void ParallelSlices(size_t n, size_t limit, size_t minSlice,
                    const std::function<void(size_t, size_t)>& fn);

}  // namespace quillmere

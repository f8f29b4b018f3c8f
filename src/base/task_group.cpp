/*
 * Runs queued tasks on threads started on demand, and splits index ranges over threads. Go fills
 * queue_, workerLoop takes from it, and Wait sleeps until the queue is empty and nothing runs,
 * then closes and joins the workers. mu_ guards the queue, the counters and the first error.
 */
#include "base/task_group.hpp"

#include <algorithm>
#include <atomic>

namespace quillmere {

TaskGroup::TaskGroup(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::Go(Fn fn) {
  std::unique_lock lock(mu_);
  if (stop_.stop_requested() || closing_) return;
  queue_.push_back(std::move(fn));
  if (idle_ == 0 && workers_.size() < limit_) {
    workers_.emplace_back([this] { workerLoop(); });
  } else {
    cv_.notify_one();
  }
}

void TaskGroup::workerLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // closing
    Fn fn = std::move(queue_.front());
    queue_.pop_front();
    if (stop_.stop_requested()) {
      // A dropped task may be the last one, and Wait must still be woken.
      if (queue_.empty() && running_ == 0) idleCv_.notify_all();
      continue;
    }
    ++running_;
    // The task runs unlocked, so other workers can proceed and it can call Go itself.
    lock.unlock();
    Status st = fn(stop_.get_token());
    lock.lock();
    --running_;
    if (!st && !firstError_) {
      firstError_ = st.error();
      stop_.request_stop();
    }
    if (stop_.stop_requested()) queue_.clear();
    if (queue_.empty() && running_ == 0) idleCv_.notify_all();
  }
}

Status TaskGroup::Wait() {
  std::vector<std::jthread> workers;
  {
    std::unique_lock lock(mu_);
    idleCv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    closing_ = true;
    cv_.notify_all();
    // Taken out under the lock but joined outside it, since exiting workers need mu_.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  std::unique_lock lock(mu_);
  closing_ = false;
  if (firstError_) return Fail(*firstError_);
  return Ok();
}

void ParallelSlices(size_t n, size_t limit, size_t minSlice,
                    const std::function<void(size_t, size_t)>& fn) {
  if (n == 0) return;
  size_t slice = std::max<size_t>(1, minSlice);
  // Rounds up: 10 items in slices of 4 give 3 slices, the last covering [8, 10).
  size_t slices = (n + slice - 1) / slice;
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::max<size_t>(1, std::min({limit, cores, slices}));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t s = next.fetch_add(1); s < slices; s = next.fetch_add(1))
      fn(s * slice, std::min(n, (s + 1) * slice));
  };
  // Declared after next and work, so the joining destructors run before those are gone.
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
}

}  // namespace quillmere

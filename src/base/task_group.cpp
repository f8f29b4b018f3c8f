#include "base/task_group.hpp"

#include <algorithm>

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
      if (queue_.empty() && running_ == 0) idleCv_.notify_all();
      continue;
    }
    ++running_;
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
  size_t slices =
      std::max<size_t>(1, std::min(limit, (n + minSlice - 1) / std::max<size_t>(1, minSlice)));
  size_t per = (n + slices - 1) / slices;
  std::vector<std::jthread> threads;
  threads.reserve(slices - 1);
  for (size_t b = per; b < n; b += per)
    threads.emplace_back([&fn, b, per, n] { fn(b, std::min(n, b + per)); });
  fn(0, std::min(n, per));
}

}  // namespace quillmere

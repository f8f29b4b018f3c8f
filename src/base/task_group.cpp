#include "base/task_group.hpp"

#include <algorithm>
#include <atomic>

#include "base/interrupt.hpp"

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

namespace {

// Helper threads for ParallelSlices, started when first wanted and kept for
// the rest of the process: a run slices its work a dozen times (the walk's
// paths, the monitor's listing, the memo check, planning, large reads), and
// starting and ending fresh threads each time cost more than some slices.
// A caller always works on its own slices and waits only for the helpers
// that joined it, so a call from inside a slice, or one made while every
// helper is busy, still finishes.
class SliceHelpers {
 public:
  struct Job {
    const std::function<void()>* work = nullptr;
    size_t wanted = 0;  // helpers it may still take
    size_t joined = 0;  // helpers working on it now
  };

  static SliceHelpers& Get() {
    // Never destroyed: the helpers wait for work until the process ends.
    static auto* helpers = new SliceHelpers();
    return *helpers;
  }

  void Run(const std::function<void()>& work, size_t wanted) {
    Job job{&work, wanted, 0};
    if (wanted == 0) return work();
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(&job);
      size_t cap = std::max<size_t>(1, std::thread::hardware_concurrency()) - 1;
      while (idle_ + starting_ < wanted && threads_ < cap) {
        ++threads_;
        ++starting_;
        std::thread([this] { loop(); }).detach();
      }
    }
    work_.notify_all();
    work();
    std::unique_lock lock(mu_);
    job.wanted = 0;
    // Still queued if fewer helpers came than it wanted.
    if (auto it = std::find(jobs_.begin(), jobs_.end(), &job); it != jobs_.end()) jobs_.erase(it);
    done_.wait(lock, [&] { return job.joined == 0; });
  }

 private:
  void loop() {
    interrupt::BlockInThisThread();
    std::unique_lock lock(mu_);
    --starting_;
    while (true) {
      ++idle_;
      work_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      Job* job = jobs_.front();
      if (--job->wanted == 0) jobs_.pop_front();
      ++job->joined;
      lock.unlock();
      (*job->work)();
      lock.lock();
      if (--job->joined == 0) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_;  // a job wants helpers
  std::condition_variable done_;  // a helper left its job
  std::deque<Job*> jobs_;         // jobs that still want helpers
  size_t threads_ = 0, idle_ = 0, starting_ = 0;
};

}  // namespace

void ParallelSlices(size_t n, size_t limit, size_t minSlice,
                    const std::function<void(size_t, size_t)>& fn) {
  if (n == 0) return;
  size_t slice = std::max<size_t>(1, minSlice);
  size_t slices = (n + slice - 1) / slice;
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::max<size_t>(1, std::min({limit, cores, slices}));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t s = next.fetch_add(1); s < slices; s = next.fetch_add(1))
      fn(s * slice, std::min(n, (s + 1) * slice));
  };
  if (threads == 1) return work();
  const std::function<void()> shared = work;
  SliceHelpers::Get().Run(shared, threads - 1);
}

}  // namespace quillmere

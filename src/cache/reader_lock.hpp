#pragma once
// A reader-writer lock for data that is read per file by many threads at
// once and written a slice at a time: each thread takes the shared side of
// its own stripe (one cache line each), so readers never touch a line that
// another reader writes; a writer takes every stripe. It has the
// lock/unlock and lock_shared/unlock_shared of std::shared_mutex; the
// shared side must be released by the thread that took it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

namespace quillmere::cache {

class StripedSharedMutex {
 public:
  static constexpr size_t kStripes = 16;

  void lock() {
    for (auto& s : stripes_) s.mu.lock();
  }
  void unlock() {
    for (auto& s : stripes_) s.mu.unlock();
  }
  void lock_shared() { stripes_[Mine()].mu.lock_shared(); }
  void unlock_shared() { stripes_[Mine()].mu.unlock_shared(); }

  // The stripe of the calling thread, fixed for its life; stripes are dealt
  // out in turn, so a pool's threads land on different ones.
  static size_t Mine() {
    static std::atomic<size_t> next{0};
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return mine;
  }

 private:
  struct alignas(64) Stripe {
    std::shared_mutex mu;
  };
  std::array<Stripe, kStripes> stripes_;
};

// A counter that many threads add to: one cache line per stripe.
class StripedCounter {
 public:
  void add(int64_t n = 1) {
    slots_[StripedSharedMutex::Mine()].n.fetch_add(n, std::memory_order_relaxed);
  }
  int64_t load() const {
    int64_t sum = 0;
    for (const auto& s : slots_) sum += s.n.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Slot {
    std::atomic<int64_t> n{0};
  };
  std::array<Slot, StripedSharedMutex::kStripes> slots_;
};

}  // namespace quillmere::cache

#pragma once
// The clock that durations are read from: the monotonic clock in the
// program, a clock the test moves by hand in tests of timing logic.
#include <chrono>
#include <cstdint>

namespace quillmere {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Safe to call from several threads at once.
  virtual TimePoint Now() const = 0;
  // Whole milliseconds from `start` until now.
  int64_t MsSince(TimePoint start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start).count();
  }
};

// std::chrono::steady_clock.
inline const Clock& SteadyClock() {
  struct Steady final : Clock {
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

}  // namespace quillmere

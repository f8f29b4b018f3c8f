#pragma once
// Named stage timings of a run, printed as an indented table when
// QUILLMERE_TIMINGS is 1. When off, nothing reads the clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::timing {

struct Stage {
  std::string Name;
  int64_t Duration = 0;  // nanoseconds
  std::vector<Stage> Children;
};

using StopFunc = std::function<void()>;

class Timings;

// A stage that collects children while it runs.
class ChildTimings {
 public:
  StopFunc StartChild(const std::string& name);
  // Ends the stage and hands it, with its children, to the parent.
  void End();

 private:
  friend class Timings;
  std::mutex mu;
  bool enabled = false;
  Timings* parent = nullptr;
  std::string name;
  std::chrono::steady_clock::time_point started;
  std::vector<Stage> children;
};

class Timings {
 public:
  // Enabled from the settings' timings switch.
  static std::unique_ptr<Timings> New();
  // For tests: an explicit switch.
  static std::unique_ptr<Timings> NewWithEnabled(bool enabled);

  StopFunc Start(const std::string& name);
  std::unique_ptr<ChildTimings> StartWithChildren(const std::string& name);
  // Prints the stages to standard output (nothing when off or empty).
  void Print() const;
  // The same text Print writes.
  std::string Format() const;

  bool enabled() const { return enabled_; }
  std::vector<Stage> stages() const;

 private:
  friend class ChildTimings;
  explicit Timings(bool enabled);
  void append(Stage s);

  mutable std::mutex mu;
  bool enabled_ = false;
  std::vector<Stage> stages_;
  std::chrono::steady_clock::time_point started;
};

// Whole milliseconds below a second ("999ms"), else seconds with two decimals ("1.00s").
std::string formatDuration(int64_t nanoseconds);

}  // namespace quillmere::timing

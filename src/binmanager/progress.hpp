#pragma once
// A one-line byte progress bar for downloads, drawn on a terminal only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::binmanager {

class ProgressBar {
 public:
  // total: declared byte count, nullopt shows a spinner instead of a bar.
  // Draws on fd only when it is a terminal (or when forced, for tests).
  ProgressBar(std::optional<int64_t> total, std::string description, int fd = 2,
              bool force = false);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Records the bytes received so far; redraws at most every 65 ms.
  void Update(int64_t current);
  // Removes the bar from the terminal. Safe to call twice.
  void Clear();

  static constexpr std::chrono::milliseconds kRedrawInterval{65};

 private:
  void draw();
  int terminalWidth() const;

  std::optional<int64_t> total_;
  std::string description_;
  int fd_;
  bool enabled_;
  bool drawn_ = false;
  int64_t current_ = 0;
  unsigned spin_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace quillmere::binmanager

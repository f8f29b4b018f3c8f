#include "binmanager/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace quillmere::binmanager {

namespace {

// A broken terminal is no reason to fail the download.
void writeAll(int fd, std::string_view s) { (void)fs::WriteAll(fd, s, "terminal"); }

// "1.5 MiB", "512 B".
std::string FormatBytes(int64_t n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return fmt::format("{} B", n);
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

}  // namespace

ProgressBar::ProgressBar(std::optional<int64_t> total, std::string description, int fd, bool force)
    : total_(total),
      description_(std::move(description)),
      fd_(fd),
      enabled_(force || ::isatty(fd) == 1) {}

ProgressBar::~ProgressBar() { Clear(); }

int ProgressBar::terminalWidth() const {
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void ProgressBar::Update(int64_t current) {
  current_ = current;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  draw();
}

void ProgressBar::draw() {
  static const char spinner[] = {'|', '/', '-', '\\'};
  int width = terminalWidth();
  std::string line;
  if (total_ && *total_ > 0) {
    int64_t cur = std::min(current_, *total_);
    std::string counts = fmt::format(" {} / {}", FormatBytes(cur), FormatBytes(*total_));
    int pct = static_cast<int>(cur * 100 / *total_);
    std::string head = fmt::format("{} {:3d}% ", description_, pct);
    // The bar takes what is left of the line, keeping one column free so
    // the cursor never wraps.
    int barWidth = width - 1 - static_cast<int>(head.size() + counts.size()) - 2;
    line = head;
    if (barWidth >= 5) {
      int filled = static_cast<int>(cur * barWidth / *total_);
      line.push_back('[');
      line.append(static_cast<size_t>(filled), '=');
      line.append(static_cast<size_t>(barWidth - filled), ' ');
      line.push_back(']');
    }
    line += counts;
  } else {
    line = fmt::format("{} {} {}", description_, spinner[spin_++ % 4], FormatBytes(current_));
  }
  if (static_cast<int>(line.size()) > width - 1 && width > 1)
    line.resize(static_cast<size_t>(width - 1));
  std::string out;
  out.reserve(line.size() + 4);
  out.push_back('\r');
  out.append(line).append("\x1b[K");
  writeAll(fd_, out);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!enabled_ || !drawn_) return;
  writeAll(fd_, "\r\x1b[K");
  drawn_ = false;
}

}  // namespace quillmere::binmanager

#include "binmanager/progress.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace quillmere::binmanager {
namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ProgressBar, DrawsOnATerminalAndClearsItself) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 60;
  ws.ws_row = 10;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  {
    ProgressBar bar(1000, "downloading", slave);
    bar.Update(500);
    bar.Update(600);  // within the redraw interval: skipped
    std::this_thread::sleep_for(ProgressBar::kRedrawInterval + std::chrono::milliseconds(10));
    bar.Update(1000);
    bar.Clear();
  }
  std::string out = drain(master);
  EXPECT_NE(out.find("downloading  50% ["), std::string::npos) << out;
  EXPECT_EQ(out.find("60%"), std::string::npos);
  EXPECT_NE(out.find("100%"), std::string::npos);
  EXPECT_NE(out.find("1000 B / 1000 B"), std::string::npos);
  EXPECT_TRUE(out.size() >= 4 && out.substr(out.size() - 4) == "\r\x1b[K") << out;

  // Without a length: a spinner and the byte count.
  {
    ProgressBar spin(std::nullopt, "downloading", slave);
    spin.Update(2048);
  }
  out = drain(master);
  EXPECT_NE(out.find("downloading | 2.0 KiB"), std::string::npos) << out;
  ::close(master);
  ::close(slave);
}

TEST(ProgressBar, WritesNothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ProgressBar bar(100, "downloading", fds[1]);
    bar.Update(50);
    bar.Clear();
  }
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "");
  ::close(fds[0]);
}

}  // namespace
}  // namespace quillmere::binmanager

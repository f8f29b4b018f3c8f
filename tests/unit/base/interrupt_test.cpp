#include "base/interrupt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

namespace quillmere::interrupt {
namespace {

TEST(Interrupt, SignalRequestsTheStopTokenAndSetsTheExitStatus) {
  Install();
  testing::Reset();
  std::stop_token token = Token();
  EXPECT_EQ(ExitStatus(3), 3);
  kill(getpid(), SIGTERM);
  for (int i = 0; i < 500 && !token.stop_requested(); ++i) usleep(2000);
  EXPECT_TRUE(token.stop_requested());
  EXPECT_EQ(Received(), SIGTERM);
  EXPECT_EQ(ExitStatus(0), 128 + SIGTERM);
  testing::Reset();
  EXPECT_FALSE(Token().stop_requested());
}

TEST(Interrupt, CleanupRunsOnceWhicheverSideRunsIt) {
  int runs = 0;
  {
    Cleanup c([&] { ++runs; });
    c.Run();
    c.Run();
  }
  EXPECT_EQ(runs, 1);
  {
    Cleanup dropped([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
}

// A second signal does not wait for the command: the cleanups run and the
// process exits 128 + the first signal.
TEST(InterruptDeathTest, SecondSignalRunsCleanupsAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string marker = ::testing::TempDir() + "/interrupt-cleanup-marker";
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        Install();
        Cleanup c([&] { std::ofstream(marker) << "ran"; });
        kill(getpid(), SIGINT);
        usleep(100000);
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
  std::ifstream in(marker);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "ran");
  std::remove(marker.c_str());
}

}  // namespace
}  // namespace quillmere::interrupt

#include "base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

TEST(TaskGroup, RunsEverythingWithinTheLimit) {
  TaskGroup g(3);
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 50; ++i) {
    g.Go([&](std::stop_token) -> Status {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
      ++done;
      return Ok();
    });
  }
  EXPECT_TRUE(g.Wait());
  EXPECT_EQ(done.load(), 50);
  EXPECT_LE(peak.load(), 3);
}

TEST(TaskGroup, FirstErrorWinsAndCancelsTheRest) {
  TaskGroup g(2);
  std::atomic<int> started{0};
  g.Go([&](std::stop_token) -> Status { return Fail("first"); });
  for (int i = 0; i < 100; ++i) {
    g.Go([&](std::stop_token st) -> Status {
      ++started;
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Fail("later");
    });
  }
  auto r = g.Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "first");
  EXPECT_LT(started.load(), 100);
}

TEST(TaskGroup, TasksMayAddTasks) {
  TaskGroup g(4);
  std::atomic<int> count{0};
  std::function<void(int)> spawn = [&](int depth) {
    g.Go([&, depth](std::stop_token) -> Status {
      ++count;
      if (depth < 6) {
        spawn(depth + 1);
        spawn(depth + 1);
      }
      return Ok();
    });
  };
  spawn(0);
  EXPECT_TRUE(g.Wait());
  EXPECT_EQ(count.load(), 127);
}

// Every index is visited exactly once, also when calls come from several
// threads at once and from inside a slice, with the helper threads shared
// between them and kept from one call to the next.
TEST(ParallelSlices, EveryIndexOnceFromManyCallersAndNestedCalls) {
  constexpr size_t kOuter = 64, kInner = 5000;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> seen(kOuter * kInner);
    auto callers = std::vector<std::jthread>();
    for (size_t c = 0; c < 4; ++c) {
      callers.emplace_back([&, c] {
        ParallelSlices(kOuter / 4, 8, 1, [&](size_t b, size_t e) {
          for (size_t o = b; o < e; ++o) {
            size_t outer = c * (kOuter / 4) + o;
            ParallelSlices(kInner, 8, 97, [&](size_t ib, size_t ie) {
              for (size_t i = ib; i < ie; ++i) seen[outer * kInner + i].fetch_add(1);
            });
          }
        });
      });
    }
    callers.clear();
    size_t wrong = 0;
    for (auto& v : seen) wrong += v.load() != 1;
    EXPECT_EQ(wrong, 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace quillmere

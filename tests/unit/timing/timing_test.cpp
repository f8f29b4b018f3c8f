/*
 * Checks how stages are collected and printed. Start hands back a callable that ends the stage,
 * which is why it is often called at once; a parent with children is ended through End.
 */
#include "timing/timing.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::timing {
namespace {

TEST(Timings, OffCollectsAndPrintsNothing) {
  auto t = Timings::NewWithEnabled(false);
  t->Start("a")();
  auto c = t->StartWithChildren("parent");
  c->StartChild("child")();
  c->End();
  EXPECT_TRUE(t->stages().empty());
  EXPECT_EQ(t->Format(), "");
  // An enabled collector without stages prints nothing either, not even the heading.
  EXPECT_EQ(Timings::NewWithEnabled(true)->Format(), "");
}

TEST(Timings, StagesInEndOrderWithChildrenIndented) {
  auto t = Timings::NewWithEnabled(true);
  // Started first but ended last, so it must come second in the list.
  auto late = t->Start("Load configuration");
  auto c = t->StartWithChildren("Cache initialization");
  std::jthread a([&] { c->StartChild("Scan files")(); });
  std::jthread b([&] { c->StartChild("Detect projects")(); });
  // Both children must have ended before the parent does. Their order depends on the threads, so
  // only their number and their lines are checked.
  a.join();
  b.join();
  c->End();
  late();
  auto stages = t->stages();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].Name, "Cache initialization");
  EXPECT_EQ(stages[0].Children.size(), 2u);
  EXPECT_EQ(stages[1].Name, "Load configuration");
  std::string text = t->Format();
  EXPECT_EQ(text.rfind("\n═", 0), 0u);
  EXPECT_NE(text.find("\n⏱  Timing Statistics\n"), std::string::npos);
  EXPECT_NE(text.find("\n\nCache initialization: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Scan files: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nLoad configuration: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nTotal: "), std::string::npos);
}

TEST(Timings, FormatDuration) {
  // Values are cut, not rounded: 999.999999 ms stays "999ms" and 1.5 ms becomes "1ms". Seconds
  // begin at exactly 1,000,000,000 ns.
  EXPECT_EQ(formatDuration(999999999), "999ms");
  EXPECT_EQ(formatDuration(1000000000), "1.00s");
  EXPECT_EQ(formatDuration(1234567890), "1.23s");
  EXPECT_EQ(formatDuration(1500000), "1ms");
  EXPECT_EQ(formatDuration(0), "0ms");
}

}  // namespace
}  // namespace quillmere::timing

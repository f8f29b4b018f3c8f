// The fault scenarios of tests/e2e at full counts (scripts/test --long).
#include <gtest/gtest.h>

#include "e2e/fault_cases.hpp"

namespace quillmere::fault {
namespace {

TEST(FaultCacheLong, TruncatedAtEveryOffset) { CheckTruncatedCache(1); }

TEST(FaultCacheLong, HundredRandomFiles) { CheckRandomCache(100); }

TEST(FaultCacheLong, KilledWhileSavingTwoHundredTimes) { CheckKilledWhileSaving(200); }

TEST(FaultCacheLong, ManyRoundsOfTwoAndEightRunsAtOnce) {
  CheckConcurrentRuns(2, 10);
  CheckConcurrentRuns(8, 10);
}

TEST(FaultProcessLong, TwoHundredMegabytesOfOutput) {
  // The returned peak is only recorded as a test property and compared with nothing here, so a
  // rise in memory use shows in the test report and does not fail this test by itself.
  long rss = CheckFloodOfOutput(200);
  ::testing::Test::RecordProperty("peak_rss_kb", static_cast<int>(rss));
}

}  // namespace
}  // namespace quillmere::fault

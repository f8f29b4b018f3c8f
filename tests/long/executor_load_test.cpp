// 2,000 tasks over 50,000 files with at most 8 workers (scripts/test --long).
#include <gtest/gtest.h>

#include "long/executor_load.hpp"

namespace quillmere::tooling {
namespace {

TEST(ExecutorLoad, TwoThousandTasksOverFiftyThousandFiles) {
  long growth = 0;
  load::CheckExecutorLoad(2000, 25, &growth);
  ::testing::Test::RecordProperty("peak_rss_growth_kb", static_cast<int>(growth));
  EXPECT_LT(growth, 512 * 1024) << "peak RSS grew by " << growth << " KiB";
}

}  // namespace
}  // namespace quillmere::tooling

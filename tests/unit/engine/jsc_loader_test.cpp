#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

namespace {

// A call that reaches the engine before it was loaded stops with the name of
// the function instead of jumping to address 0.
TEST(JscLoaderDeathTest, CallBeforeLoadNamesTheFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)JSContextGroupCreate(),
               "script engine function JSContextGroupCreate called before the engine was loaded");
}

}  // namespace

// A small plan through the load scenario of the long suite: parallel tasks,
// parallel chunks and the real cache together (also run under
// ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include "long/executor_load.hpp"

namespace quillmere::tooling {
namespace {

TEST(ExecutorLoad, EightyTasksWithTheRealCache) { load::CheckExecutorLoad(80, 10); }

}  // namespace
}  // namespace quillmere::tooling

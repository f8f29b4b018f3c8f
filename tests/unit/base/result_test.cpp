#include "base/result.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

Result<int> parse(bool ok) {
  if (!ok) return Fail("no such thing", ErrorKind::NotFound);
  return 7;
}

Result<int> twice(bool ok) {
  int v = TRY_WRAP(parse(ok), "failed to load config");
  return v * 2;
}

Status check(bool ok) {
  TRY(twice(ok));
  return Ok();
}

TEST(Result, WrapKeepsKindAndChainsMessages) {
  EXPECT_EQ(*twice(true), 14);
  auto r = twice(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to load config: no such thing");
  EXPECT_TRUE(r.error().Is(ErrorKind::NotFound));
  auto s = check(false);
  ASSERT_FALSE(s);
  EXPECT_EQ(Wrap(s.error(), "outer").message(), "outer: failed to load config: no such thing");
}

}  // namespace
}  // namespace quillmere

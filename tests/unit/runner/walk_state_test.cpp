// The stat memo's entries checked against the stats a walk took: only files
// the walk stat'ed and found as remembered are vouched for.
#include "runner/walk_state.hpp"

#include <gtest/gtest.h>

#include "cache/hashing.hpp"
#include "support/support.hpp"
#include "traverser/walker.hpp"

namespace quillmere::runner {
namespace {

TEST(WalkState, TheWalksStatsVouchOnlyForFilesItFoundUnchanged) {
  testing::TempDir dir, cache;
  testing::InitGitRepo(dir.path());
  dir.Write(".gitignore", "*.log\n");
  std::string a = dir.Write("a.txt", "alpha"), b = dir.Write("b.txt", "beta");
  std::string ignored = dir.Write("c.log", "gamma"), deep = dir.Write("sub/d.txt", "delta");
  const std::string memoPath = cache.Sub("memo.stat");
  cache::FileHasher first;
  first.SetBase(dir.path());
  first.SetRacyWindow(0);
  for (const auto& f : {a, b, ignored, deep}) ASSERT_TRUE(first.Hash(f));
  ASSERT_TRUE(first.SaveMemo(memoPath));

  testing::WriteFile(b, "beta, longer");
  auto memo = state::ReadStatMemoIndex(memoPath, 0);
  ASSERT_TRUE(memo);
  auto walk = traverser::FindFilesFromPath({}, dir.path(), dir.path(), true);
  ASSERT_TRUE(walk.stats);
  auto verified = VerifyAgainstWalk(*memo, *walk.stats, 2);
  ASSERT_EQ(verified.size(), memo->slotCount());
  auto flagOf = [&](const std::string& rel) {
    return verified[static_cast<size_t>(memo->find(rel))];
  };
  EXPECT_EQ(flagOf("a.txt"), 1);
  EXPECT_EQ(flagOf("sub/d.txt"), 1);
  EXPECT_EQ(flagOf("b.txt"), 0);
  // Not listed, so not stat'ed by the walk: left to a check of its own.
  EXPECT_EQ(flagOf("c.log"), 0);
  size_t set = 0;
  for (auto v : verified) set += v;
  EXPECT_EQ(set, 2u);
}

}  // namespace
}  // namespace quillmere::runner

/*
 * Holds the memo table to two promises. A long random run of puts and erases is mirrored in a
 * std::map, and both must agree on return values, size, order and lookups. A short fixed sequence
 * then follows entry indices, which must go on giving the old stamp and hash after their key has
 * been given new ones.
 */
#include "cache/memo_table.hpp"

#include <map>
#include <random>

#include <gtest/gtest.h>

namespace quillmere::cache {
namespace {

TEST(MemoTable, AgreesWithAMapThroughGrowthErasesAndReturns) {
  MemoTable table;
  table.reserve(10, 40);
  std::map<std::string, std::pair<state::FileStamp, std::string>> model;
  // The fixed seed yields the same sequence on each run, so a failing step can be reproduced from
  // its number.
  std::mt19937 rng(3);
  for (int step = 0; step < 6000; ++step) {
    // With 900 keys, 4 stamps and 3 hashes, about one put in twelve on a present key repeats its
    // value and must return false.
    std::string key = "dir/" + std::to_string(rng() % 900);
    state::FileStamp stamp{static_cast<int64_t>(rng() % 4), 1, 2, 3, 4};
    std::string hash(64, static_cast<char>('a' + rng() % 3));
    if (rng() % 4 == 0) {
      ASSERT_EQ(table.erase(key), model.erase(key) == 1) << step;
      continue;
    }
    auto it = model.find(key);
    bool differs = it == model.end() || !(it->second.first == stamp) || it->second.second != hash;
    ASSERT_EQ(table.put(key, stamp, hash), differs) << step;
    model[key] = {stamp, hash};
  }
  EXPECT_FALSE(table.put("short", {}, "abc"));  // not a hash: not kept
  EXPECT_EQ(table.eraseIf([](std::string_view k) { return k.ends_with("7"); }),
            std::erase_if(model, [](const auto& kv) { return kv.first.ends_with("7"); }));
  ASSERT_EQ(table.size(), model.size());
  // The order is that of std::string comparison, so "dir/10" comes before "dir/2".
  auto sorted = table.sorted();
  ASSERT_EQ(sorted.size(), model.size());
  auto m = model.begin();
  for (const auto* e : sorted) {
    EXPECT_EQ(table.keyOf(*e), m->first);
    EXPECT_EQ(e->stamp, m->second.first);
    EXPECT_EQ(TextOf(e->hex()), m->second.second);
    ++m;
  }
  for (int i = 0; i < 900; ++i) {
    std::string key = "dir/" + std::to_string(i);
    EXPECT_EQ(table.find(key) != nullptr, model.count(key) == 1) << key;
  }
}

TEST(MemoTable, AnEntryKeepsWhatItHeldWhenTheKeyMovesOn) {
  // Identities taken earlier in a run refer to entries by index.
  MemoTable table;
  std::string alpha(64, 'a'), beta(64, 'b');
  size_t first = 0, again = 0, second = 0;
  ASSERT_TRUE(table.put("k", {1, 1, 1, 1, 1}, alpha, &first));
  EXPECT_FALSE(table.put("k", {1, 1, 1, 1, 1}, alpha, &again));
  EXPECT_EQ(again, first);
  ASSERT_TRUE(table.put("k", {2, 2, 2, 2, 2}, beta, &second));
  EXPECT_NE(second, first);
  for (int i = 0; i < 100; ++i) table.put("other/" + std::to_string(i), {}, alpha);  // rehashes
  EXPECT_EQ(TextOf(table.at(first).hex()), alpha);
  EXPECT_EQ(table.at(first).stamp.size, 1);
  EXPECT_EQ(TextOf(table.find("k")->hex()), beta);
  // "k" and the 100 others: its superseded entry is still readable by index but neither counted
  // nor listed.
  EXPECT_EQ(table.size(), 101u);
  EXPECT_EQ(table.sorted().size(), 101u);
}

}  // namespace
}  // namespace quillmere::cache

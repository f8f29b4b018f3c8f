#include "state/stat_memo.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "state/store.hpp"
#include "support/support.hpp"

namespace quillmere::state {
namespace {

using quillmere::testing::TempDir;
using sha256::HexOf;

constexpr int64_t kSecond = 1'000'000'000;

TEST(StatMemo, RoundTripsAndRejectsAnyDamage) {
  const std::string a = HexOf("a"), b = HexOf("b");
  // Given out of order, written in key order.
  std::vector<StatMemoRecord> memo = {{"/r/b c\n.txt", {0, 3, 4, 5, 6}, b},
                                      {"/r/a.txt", {10, 1 * kSecond, 2 * kSecond, 7, 8}, a}};
  // Both entries are more than 90 seconds older than the write time, so the one-second margin
  // drops neither and the count of two below holds.
  std::string bytes = EncodeStatMemoRecords(memo, 100 * kSecond);
  auto back = ParseStatMemo(bytes, kSecond);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].key, "/r/a.txt");
  EXPECT_EQ((*back)[0].stamp, memo[1].stamp);
  EXPECT_EQ((*back)[1].key, "/r/b c\n.txt");
  EXPECT_EQ((*back)[1].hash, b);

  // The cut at 0 covers the empty string; a one-bit change at every position means no byte can go
  // unchecked.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseStatMemo(bytes.substr(0, n), kSecond)) << "truncated";
    std::string flipped = bytes;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
    EXPECT_FALSE(ParseStatMemo(flipped, kSecond)) << "flipped";
  }
  EXPECT_FALSE(ParseStatMemo(bytes + "x", kSecond));
}

// A memo large enough to have its checksum taken beside the parse: read and
// indexed whole, each key finds its own entry, and one changed byte, in a
// hash, a stamp or a key, rejects the file as it does a small one.
TEST(StatMemo, LargeMemoIsIndexedWholeAndRejectedForOneChangedByte) {
  TempDir dir;
  std::vector<std::string> keys;
  for (size_t i = 0; i < 12000; ++i)
    keys.push_back("pkg" + std::to_string(i / 200) + "/file" + std::to_string(i) + ".txt");
  const std::string hash = HexOf("x");
  std::vector<StatMemoRecord> records;
  for (size_t i = 0; i < keys.size(); ++i)
    records.push_back({keys[i], {static_cast<int64_t>(i), kSecond, kSecond, i, 1}, hash});
  std::string bytes = EncodeStatMemoRecords(records, 100 * kSecond);
  ASSERT_GT(bytes.size(), size_t{1} << 20);
  const std::string file = dir.path() + "/memo.stat";
  auto write = [&](const std::string& b) { quillmere::testing::WriteFile(file, b); };
  write(bytes);
  auto memo = ReadStatMemoIndex(file, kSecond);
  ASSERT_TRUE(memo) << memo.error().message();
  EXPECT_EQ(memo->size(), keys.size());
  // Forwards, backwards and at strides (a run asks mostly in the memo's own
  // order): each lookup finds its own entry, whatever the one before found.
  std::vector<size_t> order;
  for (size_t i = 0; i < keys.size(); ++i) order.push_back(i);
  for (size_t i = keys.size(); i-- > 0;) order.push_back(i);
  for (size_t i = 0; i < keys.size(); i += 97) order.push_back(i);
  for (size_t i : order) {
    int64_t slot = memo->find(keys[i]);
    ASSERT_GE(slot, 0) << keys[i];
    EXPECT_EQ(memo->at(static_cast<size_t>(slot)).key, keys[i]);
    EXPECT_EQ(memo->at(static_cast<size_t>(slot)).stamp.size, static_cast<int64_t>(i));
  }
  EXPECT_LT(memo->find("pkg0/file1.tx"), 0);

  const size_t body = bytes.size() - bytes.size() / 3;
  for (size_t at : {bytes.size() - 1, body, body + 1, body + 40, size_t{40}}) {
    SCOPED_TRACE(at);
    std::string changed = bytes;
    changed[at] = changed[at] == '1' ? '2' : '1';  // still hex in a hash
    write(changed);
    EXPECT_FALSE(ReadStatMemoIndex(file, kSecond));
  }
}

// A memo whose entries are not in key order (not one we wrote) is still
// looked up right, and of a repeated key the later entry counts.
TEST(StatMemo, EntriesOutOfOrderAndRepeatedAreFoundAsAMapWouldHaveThem) {
  TempDir dir;
  const std::string hash = HexOf("x"), file = dir.path() + "/memo.stat";
  std::vector<std::string> pieces;
  for (auto [key, size] : std::vector<std::pair<std::string, int64_t>>{
           {"b", 1}, {"a", 2}, {"c", 3}, {"a", 4}, {"b/x", 5}})
    AppendStatMemoEntry(pieces.emplace_back(), {key, {size, kSecond, kSecond, 1, 1}, hash});
  ASSERT_TRUE(WriteStatMemo(file, 100 * kSecond, pieces.size(),
                            std::vector<std::string_view>(pieces.begin(), pieces.end())));
  auto memo = ReadStatMemoIndex(file, kSecond);
  ASSERT_TRUE(memo) << memo.error().message();
  EXPECT_EQ(memo->size(), 4u);
  for (auto [key, size] : std::vector<std::pair<std::string, int64_t>>{
           {"a", 4}, {"b", 1}, {"b/x", 5}, {"c", 3}, {"c", 3}, {"a", 4}}) {
    int64_t slot = memo->find(key);
    ASSERT_GE(slot, 0) << key;
    EXPECT_EQ(memo->at(static_cast<size_t>(slot)).stamp.size, size) << key;
  }
  EXPECT_LT(memo->find("b/"), 0);
}

// Written in pieces (runs straight from an old memo, entries encoded anew),
// a memo is byte for byte the one encoded whole, wherever the pieces split.
TEST(StatMemo, WrittenInPiecesItIsTheMemoEncodedWhole) {
  std::vector<StatMemoRecord> records;
  // Records view into these strings, so both vectors are filled completely before any record is
  // made: a later push_back could move the strings.
  std::vector<std::string> keys, hashes;
  for (int i = 0; i < 7; ++i) {
    // Each key is a prefix of the next, so the records are already in key order.
    keys.push_back("dir/file-" + std::string(static_cast<size_t>(i), 'x'));
    hashes.push_back(HexOf(std::to_string(i)));
  }
  for (int i = 0; i < 7; ++i) records.push_back({keys[i], {i, i * 3, i * 5, 7, 9}, hashes[i]});
  std::string whole = EncodeStatMemoRecords(records, 42 * kSecond);
  // WriteStatMemo makes the seal line and the 16 bytes after it from the time and count, so the
  // pieces hold only what follows them.
  std::string entries = whole.substr(SealLineSize("quillmere-stat 3") + 16);
  TempDir dir;
  // A step of 1 splits inside every field, while the full size gives a single piece.
  for (size_t step : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, entries.size()}) {
    SCOPED_TRACE(step);
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < entries.size(); at += step)
      pieces.push_back(std::string_view(entries).substr(at, step));
    std::string path = dir.Sub("m.stat");
    ASSERT_TRUE(WriteStatMemo(path, 42 * kSecond, records.size(), pieces));
    EXPECT_EQ(quillmere::testing::ReadFile(path), whole);
  }
}

TEST(StatMemo, DropsEntriesChangedTooCloseToTheWrite) {
  int64_t written = 100 * kSecond;
  const std::string hash = HexOf("h");
  // With a margin of 3 seconds, "old" passes at 5 seconds on both times. The others each have one
  // time 9 seconds back and one within the margin, so a single recent time is enough to drop an
  // entry.
  std::vector<StatMemoRecord> memo = {
      {"old", {1, written - 5 * kSecond, written - 5 * kSecond, 1, 1}, hash},
      {"mtime", {1, written - kSecond / 2, written - 9 * kSecond, 1, 1}, hash},
      {"ctime", {1, written - 9 * kSecond, written, 1, 1}, hash}};
  const std::string bytes = EncodeStatMemoRecords(memo, written);  // the records view into it
  auto back = ParseStatMemo(bytes, 3 * kSecond);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].key, "old");
}

TEST(StatMemo, FileNameFollowsTheCacheFile) {
  EXPECT_EQ(StatMemoFile("/c/projects/ab12.msgpack"), "/c/projects/ab12.stat");
}

}  // namespace
}  // namespace quillmere::state

// The stat memo file behind a FileHasher: adopting what an earlier run
// saved, and saving what this run learnt merged with it in key order.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cache/hashing.hpp"
#include "state/stat_memo.hpp"
#include "state/store.hpp"

namespace quillmere::cache {

Status FileHasher::LoadMemo(const std::string& file) {
  return AdoptMemo(state::ReadStatMemoIndex(file, racyWindowNs()));
}

Status FileHasher::AdoptMemo(Result<StatMemoIndex> memo, std::vector<uint8_t> verified) {
  std::unique_lock lk(mu_);
  if (!memo) {
    dirty_ = true;  // rewrite it at the next save even when no entry changes
    return Fail(memo.error());
  }
  if (loaded_.size() > 0 || !learnt_.empty()) {
    // Entries known already win over the file's; the rest are learnt.
    for (size_t k = 0; k < memo->slotCount(); ++k) {
      if (!memo->used(k)) continue;
      auto r = memo->at(k);
      if (loaded_.find(r.key) >= 0 || learnt_.find(r.key)) continue;
      learnt_.put(r.key, r.stamp, r.hash);
      anyLearnt_.store(true, std::memory_order_release);
    }
    return Ok();
  }
  loaded_ = std::move(*memo);
  superseded_ = std::make_unique<std::atomic<bool>[]>(loaded_.slotCount());
  if (verified.size() == loaded_.slotCount() && !verified.empty()) {
    verified_ = std::move(verified);
    verifiedValid_.store(true, std::memory_order_release);
  }
  return Ok();
}

Status FileHasher::SaveMemo(const std::string& file) {
  std::unique_lock lk(mu_);
  if (!dirty_ || memoOff_) return Ok();
  // The entries kept from the file, in file order, which is key order for a
  // memo we wrote.
  std::vector<uint32_t> kept;
  kept.reserve(loaded_.size());
  for (size_t k = 0; k < loaded_.slotCount(); ++k) {
    if (!loaded_.used(k) || superseded_[k].load()) continue;
    uint32_t offset = loaded_.offsetOf(k);
    if (!learnt_.find(loaded_.keyAt(offset))) kept.push_back(offset);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<const MemoTable::Entry*> fromRun = learnt_.sorted();
  bool ordered = true;
  for (size_t i = 1; i < kept.size() && ordered; ++i)
    ordered = loaded_.keyAt(kept[i - 1]) < loaded_.keyAt(kept[i]);

  int64_t writtenAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Status st;
  if (ordered) {
    // Merged in key order and written as it is produced: the kept entries
    // go out as runs of the loaded file, what this run learnt is encoded
    // one entry at a time.
    size_t size = 0;
    for (uint32_t offset : kept) size += state::StatMemoEntrySize(loaded_.keyAt(offset));
    for (const auto* e : fromRun) size += state::StatMemoEntrySize(learnt_.keyOf(*e));
    std::string_view bytes = loaded_.bytes();
    st = state::WriteStatMemoStream(
        file, writtenAt, kept.size() + fromRun.size(), size, [&](const state::PieceSink& sink) {
          std::string one;
          size_t j = 0;
          auto learnt = [&] {
            const MemoTable::Entry& e = *fromRun[j++];
            one.clear();
            HexHash hex = e.hex();
            state::AppendStatMemoEntry(one, {learnt_.keyOf(e), e.stamp, TextOf(hex)});
            sink(one);
          };
          size_t runStart = 0, runEnd = 0;  // a run of loaded entries not yet handed on
          for (uint32_t offset : kept) {
            std::string_view key = loaded_.keyAt(offset);
            if (j < fromRun.size() && learnt_.keyOf(*fromRun[j]) < key) {
              if (runEnd > runStart) sink(bytes.substr(runStart, runEnd - runStart));
              runStart = runEnd = 0;
              while (j < fromRun.size() && learnt_.keyOf(*fromRun[j]) < key) learnt();
            }
            if (runEnd != offset) {
              if (runEnd > runStart) sink(bytes.substr(runStart, runEnd - runStart));
              runStart = offset;
            }
            runEnd = offset + state::StatMemoEntrySize(key);
          }
          if (runEnd > runStart) sink(bytes.substr(runStart, runEnd - runStart));
          while (j < fromRun.size()) learnt();
        });
  } else {
    std::vector<StatMemoRecord> records;
    records.reserve(kept.size() + fromRun.size());
    for (uint32_t offset : kept) records.push_back(loaded_.recordAt(offset));
    // The records view the hashes spelt out here.
    std::vector<HexHash> hexes;
    hexes.reserve(fromRun.size());
    for (const auto* e : fromRun) {
      hexes.push_back(e->hex());
      records.push_back({learnt_.keyOf(*e), e->stamp, TextOf(hexes.back())});
    }
    st = state::Write(file, state::EncodeStatMemoRecords(std::move(records), writtenAt));
  }
  if (st) dirty_ = false;
  return st;
}

void FileHasher::PruneMemo() {
  std::unique_lock lk(mu_);
  auto gone = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  };
  for (size_t k = 0; k < loaded_.slotCount(); ++k) {
    if (!loaded_.used(k) || superseded_[k].load() || !gone(pathOf(loaded_.at(k).key))) continue;
    superseded_[k].store(true);
    dirty_ = true;
  }
  if (learnt_.eraseIf([&](std::string_view key) { return gone(pathOf(key)); }) > 0) dirty_ = true;
}

}  // namespace quillmere::cache

#pragma once
// A hash table over the entries of a stored file read into memory, keyed by
// the key bytes each entry holds in the file: a slot keeps the entry's
// offset and part of its key's hash, so that a probe reads another entry's
// key only when that part matches. Built once (by one thread), then looked
// up by any number of threads.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quillmere::state {

// A fast 64-bit hash of a key, eight bytes at a time (not keyed: the table
// only saves time, it is never a guard).
inline uint64_t KeyHash(std::string_view key) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  const char* p = key.data();
  size_t n = key.size();
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w);
  }
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 32);
}

class KeyTable {
 public:
  KeyTable() = default;
  // Room for `count` keys at most half full, so that a probe ends soon.
  explicit KeyTable(size_t count) {
    size_t cap = 16;
    while (cap < count * 2) cap <<= 1;
    slots_.assign(cap, 0);
  }

  size_t slotCount() const { return slots_.size(); }
  bool used(size_t slot) const { return slots_[slot] != 0; }
  // The offset kept in a used slot.
  uint32_t offsetOf(size_t slot) const { return static_cast<uint32_t>(slots_[slot]) - 1; }

  // The slot whose entry has `key` (keyAt(offset) gives an entry's key), or
  // -1 when none has.
  template <typename KeyAt>
  int64_t find(std::string_view key, uint64_t hash, const KeyAt& keyAt) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = hash & ~uint64_t{0xffffffff};
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint64_t s = slots_[i];
      if (s == 0) return -1;
      if ((s & ~uint64_t{0xffffffff}) == tag && keyAt(static_cast<uint32_t>(s) - 1) == key)
        return static_cast<int64_t>(i);
    }
  }
  template <typename KeyAt>
  int64_t find(std::string_view key, const KeyAt& keyAt) const {
    return find(key, KeyHash(key), keyAt);
  }

  // Puts the entry at `offset` (below 2^32 - 1) under `key`; an entry with
  // the same key gives up its slot, as a map's later value wins. True when
  // the key is new. The table must have a free slot.
  template <typename KeyAt>
  bool put(std::string_view key, uint64_t hash, uint32_t offset, const KeyAt& keyAt) {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = hash & ~uint64_t{0xffffffff};
    const uint64_t value = tag | (uint64_t{offset} + 1);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint64_t s = slots_[i];
      if (s == 0) {
        slots_[i] = value;
        return true;
      }
      if ((s & ~uint64_t{0xffffffff}) == tag && keyAt(static_cast<uint32_t>(s) - 1) == key) {
        slots_[i] = value;
        return false;
      }
    }
  }

 private:
  std::vector<uint64_t> slots_;  // hash's high half | offset + 1; 0 when empty
};

}  // namespace quillmere::state

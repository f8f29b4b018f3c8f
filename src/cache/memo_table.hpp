#pragma once
// The stat memo entries one run learns, in compact form: every key in one
// arena, fixed-size records and an open-addressing index of 32-bit slots.
// A cold run over N files then makes a few large allocations instead of
// three small ones per file. Not synchronised: FileHasher locks around it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/stat_memo.hpp"

namespace quillmere::cache {

// A lower-case hex SHA-256, kept inline, and the 32 bytes it spells, which
// is how a run keeps the hashes of its files.
constexpr size_t kHexHashSize = 64;
using HexHash = std::array<char, kHexHashSize>;
using Digest = std::array<uint8_t, kHexHashSize / 2>;
HexHash HexOf(const Digest& d);
inline std::string_view TextOf(const HexHash& h) { return {h.data(), h.size()}; }
// The digest `hex` spells; false for anything but 64 lower-case hex digits.
bool DigestOf(std::string_view hex, Digest& out);

class MemoTable {
 public:
  struct Entry {
    uint32_t keyOffset = 0;
    uint32_t keyLength = 0;
    state::FileStamp stamp;
    Digest hash{};
    bool live = false;
    HexHash hex() const { return HexOf(hash); }
  };

  // Room for n entries in all, and keyBytes more of keys, without growing.
  void reserve(size_t n, size_t keyBytes = 0);
  // key's entry, or null.
  const Entry* find(std::string_view key) const;
  // Sets key's entry; true when it was absent or held something else. A
  // hash that is not 64 hex digits is not kept (and false returned).
  bool put(std::string_view key, const state::FileStamp& stamp, std::string_view hex);
  // Drops key's entry; true when there was one.
  bool erase(std::string_view key);
  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  std::string_view keyOf(const Entry& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }
  // The entries in ascending key order.
  std::vector<const Entry*> sorted() const;
  // Drops the entries for whose key gone(key) is true; returns how many.
  template <typename Fn>
  size_t eraseIf(Fn gone) {
    size_t n = 0;
    for (auto& e : entries_)
      if (e.live && gone(keyOf(e))) {
        e.live = false;
        --live_;
        ++n;
      }
    return n;
  }

 private:
  // The slot holding key, or the free slot where it would go.
  size_t slotOf(std::string_view key) const;
  void rehash(size_t capacity);

  std::string keys_;
  std::vector<Entry> entries_;  // dropped entries stay, not live, and come back on put
  // The key hash's high half, then the entry index + 1; 0 is free.
  static uint64_t slotValue(size_t hash, size_t index) {
    return (static_cast<uint64_t>(hash >> 32) << 32) | static_cast<uint32_t>(index + 1);
  }
  static size_t indexOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  std::vector<uint64_t> slots_;
  size_t live_ = 0;
};

}  // namespace quillmere::cache

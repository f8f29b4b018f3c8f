#pragma once
// The stat memo entries one run learns, in compact form: every key in one
// arena, fixed-size records and an open-addressing index of 32-bit slots.
// A cold run over N files then makes a few large allocations instead of
// three small ones per file. A record's stamp and hash never change once
// written (new content gets a new record), so a record's index stands for
// what was seen of the file then. Not synchronised: FileHasher locks around it.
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
    // The flags share the length's word: an entry per file of a cold run.
    uint32_t keyLength : 30 = 0;
    uint32_t live : 1 = 0;
    uint32_t replaced : 1 = 0;  // a newer entry holds the key
    state::FileStamp stamp;
    Digest hash{};
    HexHash hex() const { return HexOf(hash); }
  };
  static_assert(sizeof(Entry) == 80);
  static constexpr size_t kMaxKey = size_t{1} << 30;

  // Room for n entries in all, and keyBytes more of keys, without growing.
  void reserve(size_t n, size_t keyBytes = 0);
  // key's entry, or null.
  const Entry* find(std::string_view key) const;
  // Sets key's entry; true when it was absent or held something else. A
  // hash that is not 64 hex digits, or a key of kMaxKey bytes or more, is
  // not kept (and false returned, with `index` left alone); otherwise
  // `index` (if given) is the entry's.
  bool put(std::string_view key, const state::FileStamp& stamp, std::string_view hex,
           size_t* index = nullptr);
  // Drops key's entry; true when there was one.
  bool erase(std::string_view key);
  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  std::string_view keyOf(const Entry& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }
  // An entry by the index put gave or indexOf tells; it keeps what it held
  // then, whatever happened to the key since.
  const Entry& at(size_t index) const { return entries_[index]; }
  size_t indexOf(const Entry* e) const { return static_cast<size_t>(e - entries_.data()); }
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
  // Dropped entries stay, not live, and come back on put of what they held.
  std::vector<Entry> entries_;
  // The key hash's high half, then the entry index + 1; 0 is free.
  static uint64_t slotValue(size_t hash, size_t index) {
    return (static_cast<uint64_t>(hash >> 32) << 32) | static_cast<uint32_t>(index + 1);
  }
  static size_t indexOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  std::vector<uint64_t> slots_;
  size_t live_ = 0;
};

}  // namespace quillmere::cache

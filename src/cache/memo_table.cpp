#include "cache/memo_table.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quillmere::cache {

namespace {

size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

HexHash HexOf(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  HexHash out{};
  for (size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  return out;
}

bool DigestOf(std::string_view hex, Digest& out) {
  if (hex.size() != kHexHashSize) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void MemoTable::reserve(size_t n, size_t keyBytes) {
  if (n <= entries_.capacity() && !slots_.empty()) return;
  keys_.reserve(keys_.size() + keyBytes);
  size_t want = std::max(n, entries_.size());
  entries_.reserve(want);
  // At most two thirds full, so that a probe ends soon.
  size_t cap = slots_.empty() ? 16 : slots_.size();
  while (cap * 2 < want * 3) cap <<= 1;
  if (cap != slots_.size()) rehash(cap);
}

size_t MemoTable::slotOf(std::string_view key) const {
  size_t mask = slots_.size() - 1;
  size_t h = hashOf(key);
  auto tag = static_cast<uint32_t>(h >> 32);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    // The hash's high half in the slot spares loading entries that differ.
    if (s == 0 || (static_cast<uint32_t>(s >> 32) == tag && keyOf(entries_[indexOf(s)]) == key))
      return i;
  }
}

void MemoTable::rehash(size_t capacity) {
  slots_.assign(capacity, 0);
  size_t mask = capacity - 1;
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (entries_[k].replaced) continue;
    size_t h = hashOf(keyOf(entries_[k]));
    size_t i = h & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slotValue(h, k);
  }
}

const MemoTable::Entry* MemoTable::find(std::string_view key) const {
  if (live_ == 0) return nullptr;
  uint64_t s = slots_[slotOf(key)];
  if (s == 0 || !entries_[indexOf(s)].live) return nullptr;
  return &entries_[indexOf(s)];
}

bool MemoTable::put(std::string_view key, const state::FileStamp& stamp, std::string_view hex,
                    size_t* index) {
  Digest hash;
  if (!DigestOf(hex, hash) || key.size() >= kMaxKey) return false;
  if (slots_.empty() || (entries_.size() + 1) * 3 > slots_.size() * 2)
    rehash(std::max<size_t>(16, slots_.size() * 2));
  size_t i = slotOf(key);
  Entry fresh;
  if (slots_[i] != 0) {
    size_t at = indexOf(slots_[i]);
    Entry& e = entries_[at];
    if (e.stamp == stamp && e.hash == hash) {
      if (index) *index = at;
      if (e.live) return false;
      e.live = true;
      ++live_;
      return true;
    }
    // Other content: the old entry stays as it was for whoever holds its
    // index, and the key moves on to a new one.
    if (e.live) --live_;
    e.live = false;
    e.replaced = true;
    fresh.keyOffset = e.keyOffset;
    fresh.keyLength = e.keyLength;
  } else {
    fresh.keyOffset = static_cast<uint32_t>(keys_.size());
    fresh.keyLength = static_cast<uint32_t>(key.size());
    keys_ += key;
  }
  fresh.live = true;
  fresh.stamp = stamp;
  fresh.hash = hash;
  entries_.push_back(fresh);
  ++live_;
  slots_[i] = slotValue(hashOf(key), entries_.size() - 1);
  if (index) *index = entries_.size() - 1;
  return true;
}

bool MemoTable::erase(std::string_view key) {
  if (live_ == 0) return false;
  uint64_t s = slots_[slotOf(key)];
  if (s == 0 || !entries_[indexOf(s)].live) return false;
  entries_[indexOf(s)].live = false;
  --live_;
  return true;
}

std::vector<const MemoTable::Entry*> MemoTable::sorted() const {
  std::vector<const Entry*> out;
  out.reserve(live_);
  for (const auto& e : entries_)
    if (e.live) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [this](const Entry* a, const Entry* b) { return keyOf(*a) < keyOf(*b); });
  return out;
}

}  // namespace quillmere::cache

#pragma once
// The hash that tables of stored entries (the stat memo's) are keyed by.
#include <cstdint>
#include <cstring>
#include <string_view>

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

}  // namespace quillmere::state

/*
 * Computes SHA-1 over bytes that arrive in pieces of any size. Update compresses every complete
 * 64-byte block into state_ and keeps the remainder in block_, so blockLen_ is below 64 between
 * calls. Finish sends the padding and the message length through Update too, then writes out
 * state_. Nothing is reset, so one hasher serves one message.
 */
#include "base/sha1.hpp"

#include <algorithm>
#include <cstring>

#include "base/strings.hpp"

namespace quillmere::sha1 {

namespace {

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined for this type.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Hasher::Hasher() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Hasher::block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) |
           (uint32_t(p[4 * i + 2]) << 8) | uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Hasher::Update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  total_ += n;
  if (blockLen_ > 0) {
    size_t take = std::min(n, sizeof(block_) - blockLen_);
    std::memcpy(block_ + blockLen_, p, take);
    blockLen_ += take;
    p += take;
    n -= take;
    if (blockLen_ < sizeof(block_)) return;
    block(block_);
    blockLen_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) block(p);
  // block_ is empty here and n is below 64, so the tail fits from its start.
  std::memcpy(block_, p, n);
  blockLen_ = n;
}

Digest Hasher::Finish() {
  // Taken before the padding, because the Update calls below add to total_ as well.
  const uint64_t bits = total_ * 8;
  const uint8_t one = 0x80;
  Update(std::string_view(reinterpret_cast<const char*>(&one), 1));
  const uint8_t zero[64] = {};
  // Leaves exactly 8 bytes of a block for the length. With blockLen_ 3 the pad is 53; with 60 it
  // is also 60, running on to byte 56 of the next block.
  size_t pad = (blockLen_ <= 56 ? 56 : 120) - blockLen_;
  Update(std::string_view(reinterpret_cast<const char*>(zero), pad));
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(len), 8));
  Digest d;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  return d;
}

std::string Hasher::FinishHex() {
  Digest d = Finish();
  return strings::Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace quillmere::sha1

#pragma once
// The few forms of MessagePack the result cache uses, read straight from
// the bytes: strings, arrays, maps, nil and extension values, each in any
// of its length forms. A step that finds anything else (or runs past the
// end) returns false and leaves the position where it was not advanced.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::state {

using TimePoint = std::chrono::system_clock::time_point;

class Scanner {
 public:
  Scanner(const char* p, const char* end) : p_(p), end_(end) {}
  Scanner(std::string_view b, size_t at) : p_(b.data() + at), end_(b.data() + b.size()) {}

  bool str(std::string_view& out) {
    uint32_t n = 0;
    if (!need(1)) return false;
    auto b = byte(0);
    if (b >= 0xa0 && b <= 0xbf) {
      n = b & 0x1f;
      ++p_;
    } else if (!sized(b, 0xd9, 0xda, 0xdb, n)) {
      return false;
    }
    if (!need(n)) return false;
    out = std::string_view(p_, n);
    p_ += n;
    return true;
  }
  bool array(uint32_t& n) { return header(0x90, 0xdc, 0xdd, n); }
  bool map(uint32_t& n) { return header(0x80, 0xde, 0xdf, n); }
  bool nil() {
    if (!need(1) || byte(0) != 0xc0) return false;
    ++p_;
    return true;
  }
  // A list of strings, or nil for none; each string goes to fn.
  template <typename Fn>
  bool strList(Fn fn) {
    if (nil()) return true;
    uint32_t n = 0;
    if (!array(n)) return false;
    std::string_view s;
    for (uint32_t i = 0; i < n; ++i) {
      if (!str(s)) return false;
      fn(s);
    }
    return true;
  }
  bool strList() {
    return strList([](std::string_view) {});
  }
  // An extension value: its type and payload.
  bool ext(int8_t& type, std::string_view& body) {
    if (!need(1)) return false;
    auto b = byte(0);
    uint32_t n = 0;
    if (b >= 0xd4 && b <= 0xd8) {
      n = 1u << (b - 0xd4);
      ++p_;
    } else if (!sized(b, 0xc7, 0xc8, 0xc9, n)) {
      return false;
    }
    if (!need(1 + n)) return false;
    type = static_cast<int8_t>(byte(0));
    body = std::string_view(p_ + 1, n);
    p_ += 1 + n;
    return true;
  }
  const char* pos() const { return p_; }
  bool done() const { return p_ == end_; }

 private:
  bool need(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(p_[i]); }
  uint32_t be(size_t width) const {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | byte(1 + i);
    return v;
  }
  // The 8-, 16- and 32-bit length forms: steps over the marker and length.
  bool sized(unsigned char b, unsigned char m8, unsigned char m16, unsigned char m32, uint32_t& n) {
    size_t width = b == m8 ? 1 : b == m16 ? 2 : b == m32 ? 4 : 0;
    if (width == 0 || !need(1 + width)) return false;
    n = be(width);
    p_ += 1 + width;
    return true;
  }
  bool header(unsigned char fix, unsigned char m16, unsigned char m32, uint32_t& n) {
    if (!need(1)) return false;
    auto b = byte(0);
    if (b >= fix && b <= fix + 0x0f) {
      n = b & 0x0f;
      ++p_;
      return true;
    }
    // b is no fix form here, so only the 16- and 32-bit forms can match.
    return sized(b, fix, m16, m32, n);
  }

  const char* p_;
  const char* end_;
};

// The timestamp extension's payload (type -1) in its 4-, 8- or 12-byte form.
[[nodiscard]] Result<TimePoint> DecodeTimestamp(std::string_view body);

}  // namespace quillmere::state

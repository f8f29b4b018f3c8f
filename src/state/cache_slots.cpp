/*
 * Turns keys and offsets into a sorted table of 64-bit words and searches it in the file's own
 * bytes. Write packs and sorts the words; Read checks the body's shape and points words_ at the
 * table; Candidates then starts at lowerBound and walks the words of equal hash. Different keys
 * can share a hash, so its callback has to compare the real key.
 */
#include "state/cache_slots.hpp"

#include <algorithm>
#include <cstring>

#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-slots 1";
constexpr size_t kStampWords = 5;
constexpr size_t kHead = (kStampWords + 1) * 8;

void put64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}

uint64_t get64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::string CacheSlots::StampBytes(const fs::FileStamp& s) {
  std::string out;
  for (int64_t v : {s.size, s.mtimeNs, s.ctimeNs}) put64(out, static_cast<uint64_t>(v));
  put64(out, s.inode);
  put64(out, s.device);
  return out;
}

uint32_t CacheSlots::KeyHash(std::string_view rel) {
  // FNV-1a: stable across builds, which the stored words rely on.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : rel) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  // Folds the high half into the low one, so that all 64 bits count in the 32 that are kept.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint64_t CacheSlots::wordAt(size_t i) const { return get64(words_ + i * 8); }

size_t CacheSlots::lowerBound(uint32_t hash) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (wordAt(mid) >> 32 < hash)
      lo = mid + 1;
    else
      hi = mid;
  }
  // With no hash that large this is count_, which ends the loop in Candidates at once.
  return lo;
}

std::optional<CacheSlots> CacheSlots::Read(const std::string& path, const fs::FileStamp& of) {
  auto file = fs::FileBytes::Open(path);
  if (!file) return std::nullopt;
  auto body = Unseal(file->bytes(), kMagic);
  if (!body || body->size() < kHead || body->substr(0, kHead - 8) != StampBytes(of))
    return std::nullopt;
  uint64_t count = get64(body->data() + kHead - 8);
  // Dividing the size avoids the overflow that multiplying a huge stored count could cause. The
  // remainder matters too: 20 bytes after the head would pass as two words with 4 bytes left over.
  if (count != (body->size() - kHead) / 8 || (body->size() - kHead) % 8 != 0) return std::nullopt;
  CacheSlots s;
  s.words_ = body->data() + kHead;
  s.count_ = static_cast<size_t>(count);
  // words_ points into the file's bytes, so the object has to own them, and the move must leave
  // them at the same address.
  s.bytes_ = std::move(*file);
  return s;
}

Status CacheSlots::Write(const std::string& path, const fs::FileStamp& of,
                         const std::vector<std::string_view>& keys,
                         const std::vector<uint32_t>& offsets) {
  if (keys.size() != offsets.size()) return Fail("slots: keys and offsets differ in number");
  std::vector<uint64_t> words(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    words[i] = (uint64_t{KeyHash(keys[i])} << 32) | offsets[i];
  // Whole words sort by hash first and offset second, the order lowerBound relies on: hash 2 at
  // offset 100 is 0x0000000200000064.
  std::sort(words.begin(), words.end());
  std::string body = StampBytes(of);
  put64(body, words.size());
  body.reserve(body.size() + words.size() * 8);
  for (uint64_t w : words) put64(body, w);
  return WriteSealed(path, kMagic, {body});
}

}  // namespace quillmere::state

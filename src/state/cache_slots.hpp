#pragma once
// Where each entry of a result cache file starts, kept beside it so that a
// run that looks up a few files reads only their entries. Sealed, and tied
// to the stamp of the cache file it was made from: a sidecar of another
// version of that file is never used.
//
// Body: the cache file's stamp (size, modification time, change time, inode,
// device), the number of entries, then per entry one little-endian 64-bit
// word, a hash of its key above its offset, in ascending order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stamp.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"

namespace quillmere::state {

class CacheSlots {
 public:
  // The sidecar at `path` when it is whole and was made for the cache file
  // whose stamp is `of`; nullopt otherwise.
  static std::optional<CacheSlots> Read(const std::string& path, const fs::FileStamp& of);
  // Writes the sidecar of the cache file with stamp `of` whose entries have
  // the keys `keys`, starting at `offsets`.
  [[nodiscard]] static Status Write(const std::string& path, const fs::FileStamp& of,
                                    const std::vector<std::string_view>& keys,
                                    const std::vector<uint32_t>& offsets);

  size_t size() const { return count_; }
  // Calls fn(offset) for each entry whose key may be rel, until it returns
  // true; true when one did.
  template <typename Fn>
  bool Candidates(std::string_view rel, Fn fn) const {
    uint32_t h = KeyHash(rel);
    for (size_t i = lowerBound(h); i < count_ && wordAt(i) >> 32 == h; ++i)
      if (fn(static_cast<uint32_t>(wordAt(i)))) return true;
    return false;
  }
  static uint32_t KeyHash(std::string_view rel);
  // A stamp as these side files hold it.
  static std::string StampBytes(const fs::FileStamp& s);

 private:
  uint64_t wordAt(size_t i) const;
  size_t lowerBound(uint32_t hash) const;

  fs::FileBytes bytes_;
  const char* words_ = nullptr;
  size_t count_ = 0;
};

}  // namespace quillmere::state

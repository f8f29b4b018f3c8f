#pragma once
// SHA-1 (FIPS 180-4), for what git names with it: the object id of a blob
// and the checksum that ends an index. A commit-time run needs a few of
// these, and computing them here spares it the loading of a crypto library.
// Never used for anything that must resist an attacker.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::sha1 {

using Digest = std::array<uint8_t, 20>;

class Hasher {
 public:
  Hasher();
  void Update(std::string_view bytes);
  // The digest of everything passed in; the hasher is spent afterwards.
  Digest Finish();
  // The same in lower-case hex (40 characters).
  std::string FinishHex();

 private:
  void block(const uint8_t* p);
  uint32_t state_[5];
  uint8_t block_[64];
  size_t blockLen_ = 0;
  uint64_t total_ = 0;
};

}  // namespace quillmere::sha1

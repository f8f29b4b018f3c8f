#pragma once
// SHA-256 (FIPS 180-4), with the x86 SHA extensions where the processor has
// them. The program hashes on every run (cache keys, file contents), and
// doing it here spares every start the loading of a crypto library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::sha256 {

using Digest = std::array<uint8_t, 32>;

class Hasher {
 public:
  Hasher();
  void Update(std::string_view bytes);
  // The digest of everything passed in; the hasher is spent afterwards.
  Digest Finish();
  // The same in lower-case hex (64 characters).
  std::string FinishHex();

 private:
  uint32_t state_[8];
  uint8_t block_[64];
  size_t blockLen_ = 0;
  uint64_t total_ = 0;
};

Digest Of(std::string_view bytes);
std::string HexOf(std::string_view bytes);

// Which block function runs: "sha-ni" or "portable". Tests force one.
const char* Implementation();
void ForceImplementation(bool portable);

}  // namespace quillmere::sha256

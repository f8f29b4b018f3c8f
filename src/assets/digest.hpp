#pragma once
// Turns a release asset's digest ("sha256:<hex>") into the hash of a pin.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::assets {

struct DigestHash {
  std::string Hash;  // the text after the first ":" (or the whole digest)
  std::optional<config::BinHashType> HashType;  // set when the algorithm is not sha256
};

// Splits "<algorithm>:<hash>" at the first colon. An empty digest gives an
// empty hash; a digest without a colon is taken as the hash itself. The
// algorithm is kept as the pin's hash type so a "sha512:..." pin verifies
// with SHA-512; sha256 is the default and is left unnamed. An algorithm the
// pins cannot verify is an error, so no pin that can never match is written.
[[nodiscard]] Result<DigestHash> extractHashFromDigest(std::string_view digest);

}  // namespace quillmere::assets

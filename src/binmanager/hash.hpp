#pragma once
// Message digests of downloads shown as lower-case hex: MD5, SHA-1 and
// SHA-2 through OpenSSL, BLAKE2b-256 through libsodium (OpenSSL's BLAKE2b
// has a fixed 64-byte output); both libraries are opened on first use.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::binmanager {

// An incremental digest.
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void Update(std::string_view data) = 0;
  // Ends the digest; call once.
  virtual std::string HexDigest() = 0;
};

// hashType is one of "md5", "sha1", "sha256", "sha384", "sha512",
// "blake2b" (32-byte output), compared exactly. Others give
// "unsupported hash type: <value>"; a BLAKE2b set-up failure gives
// "failed to create blake2b hasher: ...".
[[nodiscard]] Result<std::unique_ptr<Hasher>> NewHasher(std::string_view hashType);

// Streams a whole file through the digest. Read failures read
// "failed to calculate <type>: ...". The file is never held in memory.
[[nodiscard]] Result<std::string> HashFileHex(const std::string& path, std::string_view hashType);

// SHA-256 of a text (the program's own implementation, as for cache keys).
std::string Sha256Hex(std::string_view data);
// Unkeyed BLAKE2b with a 32-byte digest.
[[nodiscard]] Result<std::string> Blake2b256Hex(std::string_view data);

}  // namespace quillmere::binmanager

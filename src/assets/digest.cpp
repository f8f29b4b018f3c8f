#include "assets/digest.hpp"

#include <array>

#include "base/strings.hpp"

namespace quillmere::assets {

Result<DigestHash> extractHashFromDigest(std::string_view digest) {
  DigestHash out;
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos) {
    out.Hash = std::string(digest);
    return out;
  }
  out.Hash = std::string(digest.substr(colon + 1));
  std::string algorithm = strings::ToLower(digest.substr(0, colon));
  if (algorithm == "sha256") return out;
  static constexpr std::array<std::string_view, 5> kOtherTypes = {"blake2b", "md5", "sha1",
                                                                  "sha384", "sha512"};
  for (std::string_view t : kOtherTypes) {
    if (algorithm == t) {
      out.HashType = std::string(t);
      return out;
    }
  }
  return Fail("unsupported digest algorithm '" + std::string(digest.substr(0, colon)) + "'",
              ErrorKind::InvalidArgument);
}

}  // namespace quillmere::assets

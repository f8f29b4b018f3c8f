#include "base/sha1.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::sha1 {
namespace {

std::string hexOf(std::string_view bytes, size_t piece) {
  Hasher h;
  for (size_t at = 0; at < bytes.size(); at += piece) h.Update(bytes.substr(at, piece));
  return h.FinishHex();
}

// The standard's vectors, padding that spills into a second block, and the
// input fed whole or in pieces that straddle block edges.
TEST(Sha1, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20})
      EXPECT_EQ(hexOf(c.in, piece), c.hex) << piece;
  }
}

// What git names a blob: the digest of "blob <size>", NUL, the content.
TEST(Sha1, BlobIdsAreGitsOwn) {
  testing::TempDir t;
  testing::InitGitRepo(t.path());
  for (const std::string& content : {std::string(), std::string("hello\n"), std::string(55, 'x'),
                                     std::string(56, 'y'), std::string(70000, 'z')}) {
    t.Write("f", content);
    Hasher h;
    h.Update("blob " + std::to_string(content.size()) + std::string(1, '\0'));
    h.Update(content);
    EXPECT_EQ(h.FinishHex() + "\n", testing::Sh("git hash-object f", t.path())) << content.size();
  }
}

}  // namespace
}  // namespace quillmere::sha1

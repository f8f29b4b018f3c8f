#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quillmere::sha256 {
namespace {

// Runs the test body once with each block function this machine has.
class Sha256Test : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForceImplementation(GetParam()); }
  void TearDown() override { ForceImplementation(false); }
};

TEST_P(Sha256Test, KnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Around the lengths where the padding needs a second block.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {std::string(120, 'x'), "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(HexOf(input), want) << input.size() << " bytes, " << Implementation();
  }
}

TEST_P(Sha256Test, PiecesAndLengthsAgreeWithTheOtherBlockFunction) {
  std::mt19937 rng(7);
  std::string data(700, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  for (size_t len = 0; len <= data.size(); len += (len < 200 ? 1 : 37)) {
    std::string_view in(data.data(), len);
    std::string whole = HexOf(in);
    // Fed in uneven pieces, with empty ones between.
    Hasher h;
    h.Update({});
    for (size_t at = 0, step = 1; at < len; at += step, step = step * 3 % 97 + 1) {
      h.Update(in.substr(at, step));
      h.Update(std::string_view());
    }
    EXPECT_EQ(h.FinishHex(), whole) << len;
    ForceImplementation(!GetParam());
    EXPECT_EQ(HexOf(in), whole) << len << " bytes, " << Implementation();
    ForceImplementation(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(BlockFunctions, Sha256Test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "portable" : "fastest";
                         });

}  // namespace
}  // namespace quillmere::sha256

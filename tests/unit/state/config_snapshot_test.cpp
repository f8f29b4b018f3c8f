/*
 * Encodes a snapshot with the real built-in configuration, decodes it again and compares every
 * field it set, then makes sure that damaged text is refused. The configuration is compared
 * through its JSON form.
 */
#include "state/config_snapshot.hpp"

#include <gtest/gtest.h>

#include "config/loader.hpp"
#include "config/model_json.hpp"
#include "support/support.hpp"

namespace quillmere::state {
namespace {

TEST(ConfigSnapshot, RoundTripsTheBuiltInConfigurationAndRejectsDamage) {
  ConfigSnapshot s;
  s.key = std::string(64, 'a');
  s.environmentKey = std::string(64, 'b');
  s.console = "[JS LOG] [one]\n[JS WARN] [two]\n";
  // Must be in place before the load, so that no configuration of a surrounding repository gets
  // in.
  testing::OutsideRepoCwd cwd;
  s.config = config::loadConfigWithPaths({}, "").value().config;
  // An empty configuration would make the comparison below prove little.
  ASSERT_FALSE(s.config.Tools.empty());
  std::string text = EncodeConfigSnapshot(s);

  ConfigSnapshot back;
  ASSERT_TRUE(DecodeConfigSnapshot(text, &back));
  EXPECT_EQ(back.key, s.key);
  EXPECT_EQ(back.environmentKey, s.environmentKey);
  EXPECT_EQ(back.console, s.console);
  EXPECT_EQ(config::ToJSON(back.config, config::JSONForm::Script),
            config::ToJSON(s.config, config::JSONForm::Script));

  // An empty environment key is a valid value and must not be taken for damage.
  s.environmentKey.clear();
  ASSERT_TRUE(DecodeConfigSnapshot(EncodeConfigSnapshot(s), &back));
  EXPECT_EQ(back.environmentKey, "");

  std::vector<std::string> damaged = {"", text.substr(0, 20), text.substr(0, text.size() / 2),
                                      text.substr(0, text.size() - 1), "x" + text.substr(1)};
  // Flips the lowest bit of a single byte, near the start, further in and close to the end. The
  // length stays the same, so a length check alone would not notice.
  for (size_t at : {size_t(30), size_t(100), size_t(200), text.size() - 3}) {
    std::string t = text;
    t[at] ^= 1;
    damaged.push_back(t);
  }
  for (const auto& d : damaged) EXPECT_FALSE(DecodeConfigSnapshot(d, &back)) << d.size();
}

}  // namespace
}  // namespace quillmere::state

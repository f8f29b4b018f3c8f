#pragma once
// The stored form of the configuration snapshot of `lint` and `fix`
// (runner/config_snapshot decides when one is taken and used): a sealed
// file (state/store.hpp) beside the repository's result cache, holding the
// snapshot's key, the key of the environment (or "-"), each on its own
// line, and then the configuration and the console lines as JSON.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::state {

struct ConfigSnapshot {
  std::string key;
  std::string environmentKey;  // empty when the scripts did not read it
  std::string console;         // the lines the scripts printed
  config::Config config;
};

// The snapshot file of a repository, beside its result cache.
std::string ConfigSnapshotFile(const std::string& cacheDir, const std::string& root);

// The snapshot file's bytes, and the reading of one (false when it is
// damaged).
std::string EncodeConfigSnapshot(const ConfigSnapshot& s);
bool DecodeConfigSnapshot(std::string_view bytes, ConfigSnapshot* s);

// The snapshot stored in `file`, if it is there and whole.
std::optional<ConfigSnapshot> ReadConfigSnapshot(const std::string& file);
[[nodiscard]] Status WriteConfigSnapshot(const std::string& file, const ConfigSnapshot& s);

}  // namespace quillmere::state

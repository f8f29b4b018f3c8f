#pragma once
// The app pin file (githubApps.json): for each app the GitHub project and
// release tag it comes from, and the download detected for each OS and
// architecture. The pin maintenance command loads, updates and saves it.
#include <map>
#include <string>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::appstate {

// Where an app comes from ("apps" entry).
struct AppMetadata {
  std::string Owner;  // "owner"
  std::string Repo;   // "repo"
  std::string Tag;    // "tag"
};

// What was detected for an app ("binaries" entry).
struct BinariesEntry {
  std::string ConfigHash;        // "configHash", left out when empty
  config::BinariesMap Binaries;  // "binaries": OS -> architecture -> pin
};

struct State {
  std::map<std::string, AppMetadata> Apps;        // "apps"
  std::map<std::string, BinariesEntry> Binaries;  // "binaries"
};

// Reads and parses the pin file. Unknown keys are ignored; a missing or null
// "apps" or "binaries" loads as an empty map.
[[nodiscard]] Result<State> Load(const std::string& path);

// Serialises the state (2-space indent, map keys in byte order, record fields
// in their fixed order, a final line feed) and replaces the file atomically:
// on failure the previous content stays. An existing file keeps its mode; a
// new one gets 0644.
[[nodiscard]] Status Save(const std::string& path, const State& state);

// The text Save writes, without touching the disk.
std::string Marshal(const State& state);

// Checks an "apps" entry; metadata is null when the app has none.
[[nodiscard]] Status Validate(const std::string& appName, const AppMetadata* metadata);

// Lower-case hex SHA-256 of "owner:repo:tag": changes exactly when the
// release the pins come from changes.
std::string ComputeConfigHash(const AppMetadata& metadata);

}  // namespace quillmere::appstate

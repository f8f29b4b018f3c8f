#pragma once
// `devtools github-binary`: refreshes the pin file from GitHub releases.
#include <functional>
#include <optional>
#include <string>

#include "appstate/appstate.hpp"
#include "base/result.hpp"
#include "config/model.hpp"
#include "github/types.hpp"

namespace quillmere::cli {

// The command's action: loads the pin file, fetches each app's release (the
// latest one with `update`), detects the pins and saves after every updated
// app. An app that fails keeps its previous entry and tag untouched, so the
// next run tries it again. Prints one summary line per app at the end and
// returns 1 when any app failed (after processing all of them).
int runGithubBinary(bool update, const std::string& file);

// What opening a chosen asset tells: the pin's hash and, for archives, the
// path of the program inside.
struct InspectedAsset {
  std::string Hash;                             // lower-case hex
  std::optional<config::BinHashType> HashType;  // absent: sha256
  std::optional<std::string> BinaryPath;
};

// Checks one chosen asset. `hash`/`hashType` come from the release's digest
// (hash empty when it gave none); `derivedPath` is the name-based guess of
// the program's path for an archive.
using AssetInspector = std::function<Result<InspectedAsset>(
    const github::Asset& asset, const std::string& contentType, const std::string& hash,
    const std::optional<config::BinHashType>& hashType, const std::string& osType,
    const std::optional<std::string>& derivedPath)>;

// Downloads the asset into the cache's working directory when there is
// something to learn from it (an archive's content, a missing digest),
// checks it against the release's digest or computes one, and finds the
// program in an archive. Removes the download again.
[[nodiscard]] Result<InspectedAsset> InspectAsset(
    const github::Asset& asset, const std::string& contentType, const std::string& hash,
    const std::optional<config::BinHashType>& hashType, const std::string& osType,
    const std::optional<std::string>& derivedPath);

// Detects a pin for every OS/architecture pair in the release, starting
// from `previous` (pairs not found keep their old pin), and returns the
// app's new entry carrying configHash. Pairs that cannot be pinned are
// reported with their reason. Fails with "no binaries were detected" when
// no pair was pinned; nothing of the state is changed either way.
[[nodiscard]] Result<appstate::BinariesEntry> updateBinariesForApp(
    const std::string& appName, const github::Release& release, const std::string& configHash,
    const appstate::BinariesEntry* previous, const AssetInspector& inspect = InspectAsset);

}  // namespace quillmere::cli

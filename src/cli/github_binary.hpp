#pragma once
// `devtools github-binary`: refreshes the pin file from GitHub releases.
#include <string>

#include "appstate/appstate.hpp"
#include "base/result.hpp"
#include "github/types.hpp"

namespace quillmere::cli {

// The command's action: loads the pin file, fetches each app's release (the
// latest one with `update`), detects the pins and saves after every updated
// app. Prints its own errors; returns the exit status.
int runGithubBinary(bool update, const std::string& file);

// Records configHash for the app and stores a pin for every OS/architecture
// pair that detection finds in the release; pairs not found keep their old
// pin. Fails with "no binaries were detected" when no pair was found.
[[nodiscard]] Status updateBinariesForApp(const std::string& appName,
                                          const github::Release& release,
                                          const std::string& configHash, appstate::State& state);

}  // namespace quillmere::cli

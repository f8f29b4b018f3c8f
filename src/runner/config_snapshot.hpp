#pragma once
// The configuration of `lint` and `fix`, remembered per repository.
//
// Loading the configuration runs every layer's script in a fresh script
// engine, which costs more than all the rest of a run that finds every
// result cached. A snapshot keeps what one load produced (the configuration
// and the console lines its scripts printed) under a key made of what the
// scripts could see: this program's build, the facts, and each layer's
// name, path and text. The environment variables, which differ between a
// shell, a hook and a CI job, are part of the key only when a script read
// `facts().env`. A later load with the same key prints the same console
// lines and takes the configuration from the snapshot without starting an
// engine.
//
// A load whose scripts used the clock, random numbers or another global
// that can differ from run to run (engine::Engine::WatchInputs) is not
// remembered, nor is one that failed. A damaged snapshot is ignored. The
// stored form is state/config_snapshot's.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/loader.hpp"
#include "config/model.hpp"
#include "facts/facts.hpp"

namespace quillmere::runner {

// Whether the repository has a snapshot at all: a run that will likely use
// it need not get the script engine ready ahead.
bool HasConfigSnapshot(const std::string& cacheDir, const std::string& gitRoot);

// The key of a load: the build's identity, the facts as scripts see them
// but without the environment, and every layer's name, path and text.
std::string ConfigSnapshotKey(std::string_view buildIdentity, const facts::Facts& f,
                              const std::vector<config::ConfigSource>& sources,
                              const std::vector<std::string>& texts);
// The key of the environment, for loads whose scripts read it.
std::string EnvironmentKey(const facts::Facts& f);

// Loads the configuration as config::loadConfigWithPaths does, through the
// repository's snapshot when its key matches. Outside a repository, or
// without a cache directory, it always loads.
[[nodiscard]] Result<config::Config> LoadConfigForRun(const std::vector<std::string>& configPaths,
                                                      const std::string& binaryCommandOverride);

}  // namespace quillmere::runner

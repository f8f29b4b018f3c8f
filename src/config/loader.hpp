#pragma once
// Layered loading of the configuration: the built-in script, then
// quillmere.ts at the repository root when it exists, then every --config
// file, each run in a fresh engine and handed the previous layer's result.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"
#include "engine/engine.hpp"

namespace quillmere::config {

struct ConfigSource {
  std::string name;  // "default", "auto" or the --config value
  std::string path;  // empty for the built-in layer
  // The layer's text when the caller already read it: a layer given as a
  // pipe can be read only once.
  std::optional<std::string> text;
};

struct LoadedConfig {
  Config config;
  std::shared_ptr<engine::Engine> vm;  // the last layer's engine
};

// The layers to run: "default", "auto" when gitRoot/quillmere.ts exists,
// then one per config path.
std::vector<ConfigSource> ConfigSources(const std::string& gitRoot,
                                        const std::vector<std::string>& configPaths);

// What the scripts of one load did beside returning their configuration.
struct LoadTrace {
  bool outsideInputs = false;  // a script used a global that can differ between runs
  bool environment = false;    // a script read the environment from facts()
};

// Loads the configuration; the first failure ends loading. With a trace,
// every layer's engine watches its inputs (Engine::WatchInputs).
[[nodiscard]] Result<LoadedConfig> loadConfigWithPaths(const std::vector<std::string>& configPaths,
                                                       const std::string& binaryCommandOverride,
                                                       LoadTrace* trace = nullptr);

// Loads the given layers in order, as loadConfigWithPaths does.
[[nodiscard]] Result<LoadedConfig> loadConfigFromSources(const std::vector<ConfigSource>& sources,
                                                         const std::string& binaryCommandOverride,
                                                         LoadTrace* trace = nullptr);

}  // namespace quillmere::config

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

// Reads, strips and runs one configuration file in vm.
[[nodiscard]] Status loadConfigFile(engine::Engine& vm, const std::string& path);
// Strips and runs a configuration file's text in vm; errors with a position
// name the file as `name`.
[[nodiscard]] Status loadConfigText(engine::Engine& vm, const std::string& text,
                                    const std::string& name = {});

// Turns a layer's return value into a Config, keeping init generators.
[[nodiscard]] Result<Config> parseConfigResult(const std::shared_ptr<engine::Engine>& vm,
                                               const engine::Value& resultVal);

// The configuration as a script value of vm, with the generators of init
// entries attached invisibly to their entry objects.
[[nodiscard]] Result<engine::Value> ConfigToValue(engine::Engine& vm, const Config& c);

}  // namespace quillmere::config

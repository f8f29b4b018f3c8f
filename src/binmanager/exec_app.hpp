#pragma once
// The work of the `exec` command on an already loaded configuration: run
// one app attached to the terminal, or list the apps grouped by kind.
#include <cstdio>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "binmanager/binmanager.hpp"
#include "config/model.hpp"

namespace quillmere::binmanager {

// Builds a registry from the configuration's apps and runs the app. Returns
// the app's exit status (128+N for signal N); an error only when the app
// cannot be resolved or started.
[[nodiscard]] Result<int> execApp(const config::Config& cfg, const std::string& appName,
                                  const std::vector<std::string>& args);

// Downloads and verifies the binaries of the named apps (every binary app
// when `names` is empty) for this platform, without running anything. One
// line per app on `out`; apps of other kinds, and, when all are asked for,
// apps with no pin for this platform, are reported and passed over. Fails
// after trying all when any named app or any download failed.
[[nodiscard]] Status prefetchApps(const config::Config& cfg, const std::vector<std::string>& names,
                                  std::FILE* out = stdout);

// Prints "Available tools:", then per kind ("binary", "uvx", "pnpm",
// "shell") a "[kind]" heading, its apps sorted by name (a shell app with its
// command in a column aligned to the longest name) and an empty line.
// Apps of unknown kind are left out.
[[nodiscard]] Status listTools(const config::Config& cfg, std::FILE* out = stdout);

// The text listTools prints for a list of apps.
std::string formatToolList(std::vector<AppInfo> apps);

}  // namespace quillmere::binmanager

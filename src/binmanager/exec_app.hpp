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

// Builds a registry from the configuration's apps and runs the app.
[[nodiscard]] Status execApp(const config::Config& cfg, const std::string& appName,
                             const std::vector<std::string>& args);

// Prints "Available tools:", then per kind ("binary", "uvx", "pnpm",
// "shell") a "[kind]" heading, its apps sorted by name (a shell app with its
// command in a column aligned to the longest name) and an empty line.
// Apps of unknown kind are left out.
[[nodiscard]] Status listTools(const config::Config& cfg, std::FILE* out = stdout);

// The text listTools prints for a list of apps.
std::string formatToolList(std::vector<AppInfo> apps);

}  // namespace quillmere::binmanager

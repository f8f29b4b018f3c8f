#pragma once
// One lint or fix operation end to end: repository root, configuration,
// file selection, plan, and either the plan (--explain) or the run with its
// report.
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::runner {

using LoadConfigFunc = std::function<Result<config::Config>()>;

[[nodiscard]] Status Run(const std::string& operation, const std::vector<std::string>& args,
                         const std::string& explainMode, bool fileScoped,
                         const std::string& selectedToolsFlag,
                         const LoadConfigFunc& loadConfigFunc);

// Absolute paths of the added, copied, modified and renamed staged files.
[[nodiscard]] Result<std::vector<std::string>> getStagedFiles(const std::string& rootPath);

// --tools: split on ",", trimmed, empties and repeats dropped.
std::vector<std::string> parseSelectedTools(const std::string& flag);

// "summary", "detailed", "json", or an error for any other value.
[[nodiscard]] Result<std::string> parseExplainMode(const std::string& value);

}  // namespace quillmere::runner

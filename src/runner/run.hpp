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

// What the command line asked of one run.
struct RunRequest {
  std::string operation;          // "lint" or "fix"
  std::vector<std::string> args;  // file arguments, from the working directory
  std::string explainMode;        // empty: run the tools
  bool fileScoped = false;        // the staged files
  std::string since;              // a ref: the files changed since its merge base
  std::string selectedTools;      // --tools, comma-separated
};

[[nodiscard]] Status Run(const RunRequest& request, const LoadConfigFunc& loadConfigFunc);

// --tools: split on ",", trimmed, empties and repeats dropped.
std::vector<std::string> parseSelectedTools(const std::string& flag);

// "summary", "detailed", "json", or an error for any other value.
[[nodiscard]] Result<std::string> parseExplainMode(const std::string& value);

}  // namespace quillmere::runner

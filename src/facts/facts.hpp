#pragma once
// What configuration scripts learn about where they run: collected anew
// for every script engine and handed to scripts by `facts()`.
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace quillmere::facts {

struct Facts {
  std::string PackageName;                 // "packageName"
  std::string BinaryCommand;               // "binaryCommand"
  std::string BinaryPath;                  // "binaryPath"
  std::string CWD;                         // "cwd"
  std::string GitRoot;                     // "gitRoot", omitted when empty
  std::string ProjectRoot;                 // "projectRoot"
  std::string OS;                          // "os"
  std::string Arch;                        // "arch"
  bool IsInGitRepo = false;                // "isInGitRepo"
  bool IsMonorepo = false;                 // "isMonorepo"
  std::map<std::string, std::string> Env;  // "env"
};

// Collects the facts. Fails only when the executable's path or the working
// directory cannot be determined; a missing repository is not an error.
// binaryCommandOverride is the --binary-command value (may be empty).
[[nodiscard]] Result<Facts> Collect(std::stop_token stop, const std::string& binaryCommandOverride);

// Every variable of the process environment; a later duplicate wins.
std::map<std::string, std::string> collectAllEnv();

// The build target's names in the OS and architecture vocabulary of pins.
const char* BuildOS();
const char* BuildArch();

// The path of the running program.
[[nodiscard]] Result<std::string> ExecutablePath();

// The record under its JSON names. Scripts see every field (gitRoot is ""
// outside a repository); the JSON form leaves an empty gitRoot out.
nlohmann::ordered_json ToJSON(const Facts& f, bool omitEmpty = false);

// The JSON text that `facts()` hands to scripts.
std::string ScriptJSON(const Facts& f);

}  // namespace quillmere::facts

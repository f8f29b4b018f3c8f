#pragma once
// The configuration records. The loader fills them from the last script
// layer; after loading they are read-only and shared without locks.
// Maps are std::map so that iteration (and JSON output) is in byte order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::engine {
// A script function kept alive together with the engine that defined it.
class ScriptFunction;
}  // namespace quillmere::engine

namespace quillmere::config {

using OperationType = std::string;  // "lint", "fix"
using ExecutionMode = std::string;  // "batch", "per-file", "whole-project"
using WorkingDir = std::string;     // "root", "cwd", "file-dir", "project-root"
using GitHookType = std::string;
using BinContentType = std::string;
using BinHashType = std::string;

inline constexpr const char* kOperationLint = "lint";
inline constexpr const char* kOperationFix = "fix";
inline constexpr const char* kModeBatch = "batch";
inline constexpr const char* kModePerFile = "per-file";
inline constexpr const char* kModeWholeProject = "whole-project";
inline constexpr const char* kWorkingDirRoot = "root";
inline constexpr const char* kWorkingDirCwd = "cwd";
inline constexpr const char* kWorkingDirFileDir = "file-dir";
inline constexpr const char* kWorkingDirProjectRoot = "project-root";

struct ToolOperation {
  std::string Command;
  std::vector<std::string> Args;
  ExecutionMode Mode;
  std::vector<std::string> Globs;
  int64_t Priority = 0;
  bool RootOnly = false;
  WorkingDir WorkingDirectory;  // JSON "workingDir"; empty acts as "root"
  std::optional<bool> Cache;    // absent means true
  std::vector<std::string> InvalidateOn;
  // Globs of files taken away from what Globs matched.
  std::vector<std::string> Exclude;
  // Whether list fields were present (an absent list is written as null).
  bool HasArgs = false;
  bool HasGlobs = false;

  bool CacheEnabled() const { return Cache.value_or(true); }
};

struct Tool {
  std::string Name;
  std::vector<std::string> ProjectTypes;
  std::map<OperationType, ToolOperation> Operations;
  bool HasOperations = false;
};

struct ProjectType {
  std::vector<std::string> Markers;
  std::string Description;
  bool HasMarkers = false;
};

struct InitCommand {
  std::string Command;
  std::vector<std::string> Args;
  std::vector<std::string> ProjectTypes;
  std::string Description;
  std::string When;
  bool HasArgs = false;
};

struct ConfigInit {
  std::vector<std::string> ProjectTypes;
  bool RootOnly = false;
  std::vector<std::string> OtherFileNameList;
  bool DeleteOnly = false;
  // The generator; never exported or printed. Null when the entry has none.
  std::shared_ptr<engine::ScriptFunction> Content;
};

struct HookAction {
  std::vector<std::string> Run;
  bool FileScoped = false;
  bool HasRun = false;
};

struct GitHookConfig {
  bool Enabled = false;
  std::map<GitHookType, HookAction> Hooks;
  bool HasHooks = false;
};

struct BinaryOsArchInfo {
  std::string URL;
  std::string Hash;
  std::optional<BinHashType> HashType;  // absent means "sha256"
  BinContentType ContentType;
  std::optional<std::string> BinaryPath;
};

// OS name -> architecture name -> pin.
using BinariesMap = std::map<std::string, std::map<std::string, BinaryOsArchInfo>>;

struct AppConfigBinary {
  BinariesMap Binaries;
  bool HasBinaries = false;
};

struct AppConfigUVX {
  std::string PackageName;
  std::string Version;
};

struct AppConfigPNPM {
  std::string PackageName;
  std::string Version;
};

struct AppConfigShell {
  std::string Name;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
};

struct App {
  bool Required = false;
  std::optional<AppConfigBinary> Binary;
  std::optional<AppConfigUVX> Uvx;
  std::optional<AppConfigPNPM> Pnpm;
  std::optional<AppConfigShell> Shell;
};

using MapOfApps = std::map<std::string, App>;
using MapOfConfigInit = std::map<std::string, ConfigInit>;
using MapOfProjectTypes = std::map<std::string, ProjectType>;
using MapOfTools = std::map<std::string, Tool>;
using MapOfInitCommands = std::map<std::string, InitCommand>;

struct Config {
  MapOfApps Apps;
  MapOfConfigInit Init;
  MapOfProjectTypes ProjectTypes;
  MapOfTools Tools;
  MapOfInitCommands InitCommands;
  GitHookConfig GitHooks;
  // Globs of files no tool is given, whatever its own globs say.
  std::vector<std::string> Exclude;
};

// Whether a tool, init entry or init command limited to the project types
// `wanted` (none: every project) applies where `detected` were found.
inline bool AppliesTo(const std::vector<std::string>& wanted,
                      const std::vector<std::string>& detected) {
  if (wanted.empty()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& t) {
    return std::find(detected.begin(), detected.end(), t) != detected.end();
  });
}

}  // namespace quillmere::config

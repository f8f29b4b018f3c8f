#pragma once
// The app registry: turns an app name of the configuration into something
// that can be started, a pinned binary in the user's binary cache (fetched
// on first use) or a command line for uvx, pnpm dlx or a plain program.
#include <map>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "binmanager/syslist.hpp"
#include "config/model.hpp"

namespace quillmere::binmanager {

struct CommandInfo {
  std::string Type;     // "binary", "uvx", "pnpm" or "shell"
  std::string Command;  // cache path, "uvx", "pnpm" or the shell app's name
  // Arguments that go before the caller's own; empty for "binary".
  std::vector<std::string> Args;
  // Extra environment entries; only a shell app's `env`.
  std::map<std::string, std::string> Env;
};

struct AppInfo {
  std::string Name;
  std::string Type;     // "binary", "uvx", "pnpm", "shell" or "unknown"
  std::string Command;  // the shell app's name; empty otherwise
};

// What the task runner needs from the registry.
class AppManager {
 public:
  virtual ~AppManager() = default;
  [[nodiscard]] virtual Result<std::string> GetBinaryPath(const std::string& name) const = 0;
  [[nodiscard]] virtual Result<CommandInfo> GetCommandInfo(const std::string& appName) const = 0;
};

class BinManager final : public AppManager {
 public:
  // An empty registry: every name is unknown.
  BinManager() = default;
  // Keeps a reference to the configuration's map, which must outlive the
  // registry; the registry never changes it. Null acts as an empty map.
  static BinManager New(const config::MapOfApps* mapOfApps) { return BinManager(mapOfApps); }

  // For the host platform; downloads, verifies and unpacks the binary when
  // its cache path is absent. Safe to call from several threads: one
  // download per cache path at a time within this process.
  [[nodiscard]] Result<std::string> GetBinaryPath(const std::string& name) const override;
  [[nodiscard]] Result<CommandInfo> GetCommandInfo(const std::string& appName) const override;
  // One entry per app, unsorted.
  std::vector<AppInfo> GetAppsList() const;
  // Runs the app with our terminal attached and waits for it. Returns its
  // exit status, 128+N when signal N ended it; an error only when the app
  // cannot be resolved or started.
  [[nodiscard]] Result<int> Run(const std::string& appName,
                                const std::vector<std::string>& args) const;
  // Run, with a non-zero status as the error "failed to execute <app>: ...".
  [[nodiscard]] Status Exec(const std::string& appName, const std::vector<std::string>& args) const;
  // Caches the required binary apps for the host platform.
  [[nodiscard]] Status Install() const { return installInternal(false); }
  // Caches every app for the host platform.
  [[nodiscard]] Status InstallAll() const { return installInternal(true); }
  // Downloads every pin of every platform afresh.
  [[nodiscard]] Status ValidateAll() const;

  // The pin of an app for a platform.
  [[nodiscard]] Result<config::BinaryOsArchInfo> getBinaryInfo(const std::string& name,
                                                               const OsType& osType,
                                                               const ArchType& archType) const;
  // Cache path <bin dir>/<name>/<config hash>; touches no file.
  [[nodiscard]] Result<std::string> getBinaryPath(const std::string& name, const OsType& osType,
                                                  const ArchType& archType) const;
  // Fetches, verifies and unpacks the pin into its cache path, replacing
  // whatever is there.
  [[nodiscard]] Status download(const std::string& name, const OsType& osType,
                                const ArchType& archType) const;

 private:
  explicit BinManager(const config::MapOfApps* apps) : mapOfApps(apps) {}
  const config::App* find(const std::string& name) const;
  [[nodiscard]] Status installInternal(bool includeOptional) const;
  [[nodiscard]] Result<process::Outcome> runApp(const std::string& appName,
                                                const std::vector<std::string>& args) const;

  const config::MapOfApps* mapOfApps = nullptr;
};

}  // namespace quillmere::binmanager

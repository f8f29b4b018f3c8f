#pragma once
// The config file installer: writes the repository's own configuration
// files from the `init` entries of the configuration. Each entry's generator
// receives the target's current text and returns the whole new file; the
// entry's other known file names are deleted.
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"
#include "engine/engine.hpp"

namespace quillmere::install {

inline constexpr const char* kActionCreated = "created";
inline constexpr const char* kActionPatched = "patched";
inline constexpr const char* kActionReplaced = "replaced";
inline constexpr const char* kActionDeleted = "deleted";
inline constexpr const char* kActionSkipped = "skipped";

struct InstallResult {
  std::string ConfigName;                 // the entry's key
  std::string FilePath;                   // absolute target; empty when skipped by type
  std::string Action;                     // one of the kAction* texts
  std::vector<std::string> DeletedFiles;  // alternatives deleted (or, in a dry run, that would be)
  std::optional<Error> Err;               // what went wrong with this entry
};

// The files as a dry run would leave them: each path an entry would write
// (its new text) or delete (nullopt), in the order first touched. Later
// entries read from here before the disk, so that a dry run decides what a
// real run would, and the caller can show or check the differences.
struct PlannedFiles {
  std::vector<std::string> order;
  std::map<std::string, std::optional<std::string>> content;

  // nullopt when the plan does not touch path.
  const std::optional<std::string>* find(const std::string& path) const;
  void set(const std::string& path, std::optional<std::string> text);
};

// Checks a file name from the configuration before it becomes a path: a
// relative path whose segments are neither empty, "." nor "..", so that it
// stays inside the directory it is joined to.
[[nodiscard]] Status CheckFileName(const std::string& name);

class Installer {
 public:
  // configs must outlive the installer. vm is the last layer's engine; each
  // generator runs in the engine of the layer that defined it.
  Installer(std::string rootPath, std::string cwdPath, std::vector<std::string> projectTypes,
            const config::MapOfConfigInit* configs, std::shared_ptr<engine::Engine> vm);

  // One result per entry, in key order. Failures are reported per result;
  // the error is always absent. A dry run records what it would do in
  // `planned` when given.
  [[nodiscard]] Result<std::vector<InstallResult>> InstallAll(
      std::stop_token ctx, bool dryRun, PlannedFiles* planned = nullptr) const;

  // Computes the new text first and touches nothing when that fails; then
  // writes the target atomically and only afterwards deletes the
  // alternatives (never the file just written).
  InstallResult installConfig(std::stop_token ctx, const std::string& name,
                              const config::ConfigInit& cfg, bool dryRun,
                              PlannedFiles* planned = nullptr) const;

  // Calls the entry's generator with the context object for this location.
  [[nodiscard]] Result<std::string> generateContent(
      const config::ConfigInit& cfg, const std::optional<std::string>& existingContent,
      const std::optional<std::string>& originalContent,
      const std::optional<std::string>& existingPath) const;

  // The generator's argument (`ConfigContext`), properties in their fixed order.
  nlohmann::ordered_json contextObject(const std::optional<std::string>& existingContent,
                                       const std::optional<std::string>& originalContent,
                                       const std::optional<std::string>& existingPath) const;

 private:
  std::string rootPath;
  std::string cwdPath;
  std::vector<std::string> projectTypes;
  const config::MapOfConfigInit* configs;
  std::shared_ptr<engine::Engine> vm;
};

Installer NewInstaller(std::string rootPath, std::string cwdPath,
                       std::vector<std::string> projectTypes,
                       const config::MapOfConfigInit* configs, std::shared_ptr<engine::Engine> vm);

}  // namespace quillmere::install

#pragma once
// The git hook installer: one small shell script per configured hook in the
// directory where git looks for hooks (`git rev-parse --git-path hooks`:
// linked worktrees, core.hooksPath and GIT_DIR included), calling this
// program back by its executable path.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::githooks {

inline constexpr const char* kActionCreated = "created";
inline constexpr const char* kActionUpdated = "updated";
inline constexpr const char* kActionSkipped = "skipped";

struct HookInstallResult {
  config::GitHookType HookType;  // the key of the hooks map
  std::string FilePath;          // <hooks directory>/<hook>
  std::string Action;        // "created", "updated", "skipped"; empty when nothing could be decided
  std::optional<Error> Err;  // what went wrong
  // Where a hook file that this program did not write was moved before the
  // new script took its place; empty when there was none.
  std::string KeptAs;
};

class Manager {
 public:
  Manager(std::string rootPath, config::GitHookConfig gitHooksConfig, std::string binaryPath);

  // Nothing when hooks are disabled; otherwise one result per hook, in key
  // order. Failures stay in their result; the error is always absent.
  [[nodiscard]] Result<std::vector<HookInstallResult>> InstallAll(std::stop_token ctx,
                                                                  bool dryRun) const;

  HookInstallResult installHook(const config::GitHookType& hookType,
                                const config::HookAction& action, bool dryRun) const;

  // The script text; the hook type does not change it.
  std::string generateHookScript(const config::GitHookType& hookType,
                                 const config::HookAction& action) const;

 private:
  // The directory git takes hooks from, absolute.
  Result<std::string> hooksDir() const;

  std::string rootPath;
  config::GitHookConfig gitHooksConfig;
  std::string binaryPath;
};

Manager NewManager(std::string rootPath, config::GitHookConfig gitHooksConfig,
                   std::string binaryPath);

}  // namespace quillmere::githooks

#pragma once
// The git hook installer: one small shell script per configured hook in the
// repository's .git/hooks, calling this program back by its executable path.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::githooks {

inline constexpr const char* kActionCreated = "created";
inline constexpr const char* kActionUpdated = "updated";
inline constexpr const char* kActionSkipped = "skipped";

struct HookInstallResult {
  config::GitHookType HookType;  // the key of the hooks map
  std::string FilePath;          // <root>/.git/hooks/<hook>
  std::string Action;  // "created", "updated", "skipped"; empty when the repository check failed
  std::optional<Error> Err;  // what went wrong
};

class Manager {
 public:
  Manager(std::string rootPath, config::GitHookConfig gitHooksConfig, std::string binaryPath);

  // Nothing when hooks are disabled; otherwise one result per hook, in key
  // order. Failures stay in their result; the error is always absent.
  [[nodiscard]] Result<std::vector<HookInstallResult>> InstallAll(std::stop_token ctx,
                                                                  bool dryRun) const;

  HookInstallResult installHook(std::stop_token ctx, const config::GitHookType& hookType,
                                const config::HookAction& action, bool dryRun) const;

  // The script text; the hook type does not change it.
  std::string generateHookScript(const config::GitHookType& hookType,
                                 const config::HookAction& action) const;

 private:
  std::string rootPath;
  config::GitHookConfig gitHooksConfig;
  std::string binaryPath;
};

Manager NewManager(std::string rootPath, config::GitHookConfig gitHooksConfig,
                   std::string binaryPath);

// The word as POSIX sh reads it back: unchanged when it holds only
// characters that are never special to the shell, single-quoted otherwise.
std::string ShellQuote(const std::string& word);

}  // namespace quillmere::githooks

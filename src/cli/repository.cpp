#include <cerrno>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "cli/command.hpp"
#include "facts/git_root.hpp"

namespace quillmere::cli {

Result<std::string> RepositoryRoot() {
  std::string cwd = fs::Getwd();
  if (cwd.empty()) return Fail("failed to get cwd: getwd: " + fs::ErrnoText(errno));
  return TRY_WRAP(facts::GetGitRoot({}, cwd), "failed to get git root");
}

Result<config::LoadedConfig> LoadConfig(const Invocation& inv) {
  return TRY_WRAP(
      config::loadConfigWithPaths(inv.global.ConfigPaths, inv.global.BinaryCommandOverride),
      "failed to load config");
}

void SayFirstStepsHint(const Invocation& inv) {
  if (!inv.global.ConfigPaths.empty()) return;
  auto root = facts::GetGitRoot({}, fs::Getwd());
  if (!root || config::ConfigSources(*root, {}).size() > 1) return;
  output::Say(
      "💡 No quillmere.ts yet: add one at the repository root to configure tools "
      "(`quillmere config types > config.d.ts` gives its types; see docs/getting-started.md)\n");
}

}  // namespace quillmere::cli

#include "base/fs.hpp"
#include "base/output.hpp"
#include "cli/command.hpp"
#include "config/loader.hpp"
#include "facts/git_root.hpp"

namespace quillmere::cli {

void SayFirstStepsHint(const Invocation& inv) {
  if (!inv.global.ConfigPaths.empty()) return;
  auto root = facts::GetGitRoot({}, fs::Getwd());
  if (!root || config::ConfigSources(*root, {}).size() > 1) return;
  output::Say(
      "💡 No quillmere.ts yet: add one at the repository root to configure tools "
      "(`quillmere config types > config.d.ts` gives its types; see docs/getting-started.md)\n");
}

}  // namespace quillmere::cli

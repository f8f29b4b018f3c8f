#include "cli/command.hpp"

namespace quillmere::cli {

namespace {
bool initDryRun = false;
}

void AddInitCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(&tree.root(),
                           {"init", "Initialize project - run init commands and setup git hooks",
                            "Runs initialization commands (like npm install, lefthook install, etc.)\nand sets up git "
                            "hooks based on the configuration."});
  cmd->add_flag("--dry-run", initDryRun, "Show what would be done without making changes");
  tree.SetAction(cmd, [](const Invocation&) { return NotAvailable("init"); });
}

}  // namespace quillmere::cli

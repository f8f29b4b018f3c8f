#include "cli/command.hpp"

namespace quillmere::cli {

namespace {
bool installDryRun = false;
bool installSkipFix = false;
}  // namespace

void AddInstallCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(&tree.root(),
                           {"install", "Install and setup configuration files",
                            "Installs configuration files for detected project types.\nThis command aggressively "
                            "replaces existing configs by deleting all known variants\nand creating new ones based on "
                            "the configuration."});
  cmd->add_flag("--dry-run", installDryRun, "Show what would be done without making changes");
  cmd->add_flag("--skip-fix", installSkipFix, "Skip running fix after installation");
  tree.SetAction(cmd, [](const Invocation&) { return NotAvailable("install"); });
}

}  // namespace quillmere::cli

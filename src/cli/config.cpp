#include "cli/command.hpp"

namespace quillmere::cli {

void AddConfigCommands(CommandTree& tree) {
  CLI::App* config = tree.Add(&tree.root(),
                              {"config", "Configuration management commands",
                               "Commands for viewing and managing quillmere configuration"},
                              true);
  CLI::App* show = tree.Add(config, {"show", "Show current configuration as JSON",
                                     "Display the current quillmere configuration as JSON (result of executing "
                                     "config.ts)"});
  tree.SetAction(show, [](const Invocation&) { return NotAvailable("config show"); });
  CLI::App* types = tree.Add(config, {"types", "Show TypeScript type definitions (config.d.ts)",
                                      "Display the TypeScript type definitions file (config.d.ts) for configuring "
                                      "quillmere"});
  tree.SetAction(types, [](const Invocation&) { return NotAvailable("config types"); });
}

}  // namespace quillmere::cli

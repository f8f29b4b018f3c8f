#include <cstdio>

#include "base/output.hpp"
#include "cli/command.hpp"
#include "config/model_json.hpp"
#include "defaults/defaults.hpp"

namespace quillmere::cli {

namespace {

Status showConfig(const Invocation& inv) {
  // Console lines of the layers go to standard error: `config show | jq`.
  output::ReserveStdoutForData();
  auto loaded = TRY(LoadConfig(inv));
  std::string text = config::EncodeShow(loaded.config);
  text += '\n';
  output::Data(text);
  return Ok();
}

}  // namespace

void AddConfigCommands(CommandTree& tree) {
  CLI::App* config = tree.Add(&tree.root(),
                              {"config", "Configuration management commands",
                               "Commands for viewing and managing quillmere configuration"},
                              true);
  CLI::App* show =
      tree.Add(config, {"show", "Show current configuration as JSON",
                        "Display the current quillmere configuration as JSON (result of executing "
                        "config.ts)"});
  tree.SetAction(show, showConfig);
  CLI::App* types = tree.Add(
      config, {"types", "Show TypeScript type definitions (config.d.ts)",
               "Display the TypeScript type definitions file (config.d.ts) for configuring "
               "quillmere"});
  // The type definitions as stored; no configuration is loaded.
  tree.SetAction(types, [](const Invocation&) -> Status {
    std::string_view dts = defaults::DefaultConfigDTS();
    std::fwrite(dts.data(), 1, dts.size(), stdout);
    std::fflush(stdout);
    return Ok();
  });
}

}  // namespace quillmere::cli

#include <cstdio>

#include "cli/command.hpp"
#include "logger/logger.hpp"

namespace quillmere::cli {

void AddExecCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(&tree.root(), {"exec [appName] [args...]", "Execute a managed binary",
                                          "Execute a managed binary with all environment variables passed through. If "
                                          "no appName is provided, lists all available tools."});
  tree.SetPlainAction(cmd, [](const Invocation& inv) {
    logger::Cmd().Debug("exec requested", {{"args", inv.args}});
    std::fprintf(stderr, "Error: %s\n", NotAvailable("exec").error().message().c_str());
    return 1;
  });
}

}  // namespace quillmere::cli

#include <cstdio>

#include "binmanager/exec_app.hpp"
#include "cli/command.hpp"
#include "config/loader.hpp"
#include "logger/logger.hpp"

namespace quillmere::cli {

void AddExecCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      &tree.root(), {"exec [appName] [args...]", "Execute a managed binary",
                     "Execute a managed binary with all environment variables passed through. If "
                     "no appName is provided, lists all available tools."});
  tree.SetPlainAction(cmd, [](const Invocation& inv) {
    logger::Cmd().Debug("exec requested", {{"args", inv.args}});
    auto loaded =
        config::loadConfigWithPaths(inv.global.ConfigPaths, inv.global.BinaryCommandOverride);
    Status st =
        !loaded ? FailWrap(loaded.error(), "failed to load config")
        : inv.args.empty()
            ? binmanager::listTools(loaded->config)
            : binmanager::execApp(loaded->config, inv.args[0],
                                  std::vector<std::string>(inv.args.begin() + 1, inv.args.end()));
    std::fflush(stdout);
    if (!st) {
      std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
      return 1;
    }
    return 0;
  });
}

}  // namespace quillmere::cli

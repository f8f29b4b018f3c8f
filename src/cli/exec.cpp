#include <cstdio>

#include "binmanager/exec_app.hpp"
#include "cli/command.hpp"
#include "logger/logger.hpp"

namespace quillmere::cli {

void AddExecCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      &tree.root(), {"exec [appName] [args...]", "Execute a managed binary",
                     "Execute a managed binary with all environment variables passed through. If "
                     "no appName is provided, lists all available tools."});
  static bool prefetch = false;
  cmd->add_flag("--prefetch", prefetch,
                "Download and verify the binaries of the named apps (all binary apps when none "
                "is named) for this platform without running anything");
  tree.SetPlainAction(cmd, [](const Invocation& inv) {
    logger::Cmd().Debug("exec requested", {{"args", inv.args}});
    auto loaded = LoadConfig(inv);
    // The app's own status is ours: exec stands in for the app in scripts,
    // and the app has said what went wrong itself.
    Result<int> status = 0;
    if (!loaded) {
      status = Fail(loaded.error());
    } else if (prefetch || inv.args.empty()) {
      Status st = prefetch ? binmanager::prefetchApps(loaded->config, inv.args)
                           : binmanager::listTools(loaded->config);
      if (!st) status = Fail(st.error());
    } else {
      status = binmanager::execApp(loaded->config, inv.args[0],
                                   std::vector<std::string>(inv.args.begin() + 1, inv.args.end()));
    }
    std::fflush(stdout);
    if (!status) {
      std::fprintf(stderr, "Error: %s\n", status.error().message().c_str());
      return 1;
    }
    return *status;
  });
}

}  // namespace quillmere::cli

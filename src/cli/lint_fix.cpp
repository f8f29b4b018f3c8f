#include <utility>

#include "cli/command.hpp"
#include "config/loader.hpp"
#include "logger/logger.hpp"
#include "runner/config_snapshot.hpp"
#include "runner/run.hpp"

namespace quillmere::cli {

namespace {

struct RunFlags {
  std::string explain;
  bool fileScoped = false;
  std::string since;
  std::string selectedTools;
};
RunFlags lintFlags, fixFlags;

std::string longHelp(const std::string& op) {
  return "Runs configured " + op +
         " tools on specified files or the entire project.\nTools are executed based on priority "
         "and file patterns, "
         "with automatic parallelization\nfor non-overlapping tasks.\n\nUse --explain to see the "
         "execution plan "
         "without running:\n  --explain          Show brief plan (summary mode, default)\n  "
         "--explain=summary  Show "
         "brief plan\n  --explain=detailed Show detailed plan with file lists\n  --explain=json    "
         " Output plan in "
         "JSON format";
}

CLI::App* addRunCommand(CommandTree& tree, const std::string& op, RunFlags& flags) {
  CLI::App* cmd = tree.Add(
      &tree.root(), {op + " [files...]", "Run " + op + " operations on files", longHelp(op)});
  // A bare --explain means "summary"; a value only in the joined form.
  cmd->add_flag("--explain{summary}", flags.explain,
                "Show execution plan without running (summary|detailed|json)");
  cmd->add_flag("--file-scoped", flags.fileScoped, "Only process git staged files");
  cmd->add_option("--since", flags.since,
                  "Only process files changed since the merge base of this ref and HEAD, "
                  "staged and unstaged changes included");
  cmd->add_option("--tools", flags.selectedTools,
                  "Comma-separated list of tools to run (for debugging)");
  return cmd;
}

// Records what the command line asked for; handy when a hook or CI passes
// unexpected arguments.
void logRequest(const std::string& op, const RunFlags& flags, const Invocation& inv) {
  logger::Cmd().Debug("run requested", {{"operation", op},
                                        {"files", inv.args},
                                        {"explain", flags.explain},
                                        {"fileScoped", flags.fileScoped},
                                        {"since", flags.since},
                                        {"tools", flags.selectedTools},
                                        {"configPaths", inv.global.ConfigPaths},
                                        {"binaryCommand", inv.global.BinaryCommandOverride}});
}

Status runOperation(const std::string& op, const RunFlags& flags, const Invocation& inv) {
  // Running tools needs no script function, so the configuration may come
  // from the repository's snapshot.
  auto load = [&]() -> Result<config::Config> {
    return runner::LoadConfigForRun(inv.global.ConfigPaths, inv.global.BinaryCommandOverride);
  };
  SayFirstStepsHint(inv);
  runner::RunRequest request{.operation = op,
                             .args = inv.args,
                             .explainMode = flags.explain,
                             .fileScoped = flags.fileScoped,
                             .since = flags.since,
                             .selectedTools = flags.selectedTools};
  return runner::Run(request, load);
}

}  // namespace

void AddLintFixCommands(CommandTree& tree) {
  for (auto [op, flags] : {std::pair{"fix", &fixFlags}, std::pair{"lint", &lintFlags}}) {
    CLI::App* cmd = addRunCommand(tree, op, *flags);
    tree.SetAction(cmd, [op, flags](const Invocation& inv) {
      logRequest(op, *flags, inv);
      return runOperation(op, *flags, inv);
    });
  }
}

}  // namespace quillmere::cli

#include "cli/root.hpp"

#include "cli/command.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::cli {

int Execute(int argc, char** argv) {
  logger::Init(env::GetLogLevel());
  CommandTree tree;
  AddCacheCommands(tree);
  AddCompletionCommand(tree);
  AddConfigCommands(tree);
  AddDevtoolsCommands(tree);
  AddExecCommand(tree);
  AddLintFixCommands(tree);
  AddHelpCommand(tree);
  AddHookCommands(tree);
  AddInitCommand(tree);
  AddInstallCommand(tree);
  AddVersionCommand(tree);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tree.Execute(std::move(args));
}

}  // namespace quillmere::cli

#pragma once
// The command tree: every command is a CLI11 sub-command plus a record of
// its usage line, long help and action. Only this folder includes CLI11.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/result.hpp"
#include "config/loader.hpp"

namespace quillmere::cli {

// Values of the persistent flags, in command-line order.
struct GlobalOptions {
  std::vector<std::string> ConfigPaths;  // --config
  std::string BinaryCommandOverride;     // --binary-command
};

struct Invocation {
  const GlobalOptions& global;
  std::vector<std::string> args;  // positional arguments
};

// A failing action returns an error for Execute to print; a plain action
// prints its own failures and returns the exit status.
using FailingAction = std::function<Status(const Invocation&)>;
using PlainAction = std::function<int(const Invocation&)>;

class CommandTree;

struct CommandSpec {
  std::string usage;  // "lint [files...]"
  std::string shortHelp;
  std::string longHelp;
};

class CommandTree {
 public:
  CommandTree();

  CLI::App& root() { return root_; }
  GlobalOptions& global() { return global_; }

  // Adds a sub-command under parent. Positionals are collected unless
  // `noArgs` is set, in which case the parser rejects any.
  CLI::App* Add(CLI::App* parent, const CommandSpec& spec, bool noArgs = false);
  void SetAction(CLI::App* cmd, FailingAction action);
  void SetPlainAction(CLI::App* cmd, PlainAction action);

  const CommandSpec* Spec(const CLI::App* cmd) const;

  // Runs the parser and the chosen command; returns the exit status.
  int Execute(std::vector<std::string> args);

  // The full usage text printed with errors and in help.
  std::string UsageText(const CLI::App* cmd) const;
  std::string CommandPath(const CLI::App* cmd) const;

 private:
  struct Entry {
    const CLI::App* app;
    CommandSpec spec;
    std::vector<std::string> positionals;
    FailingAction failing;
    PlainAction plain;
  };
  Entry* find(const CLI::App* cmd);
  const Entry* find(const CLI::App* cmd) const;
  void addPersistentFlags(CLI::App* cmd);

  CLI::App root_;
  GlobalOptions global_;
  std::vector<std::string> configSink_;
  std::string binarySink_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The repository around the working directory ("failed to get git root: …")
// and the configuration the global flags name ("failed to load config: …").
[[nodiscard]] Result<std::string> RepositoryRoot();
[[nodiscard]] Result<config::LoadedConfig> LoadConfig(const Invocation& inv);

// One line on how to start, for commands that act on the configuration when
// no layer besides the built-in one exists (no quillmere.ts, no --config).
void SayFirstStepsHint(const Invocation& inv);

// Builders, one per command file.
void AddVersionCommand(CommandTree& tree);
void AddConfigCommands(CommandTree& tree);
void AddCacheCommands(CommandTree& tree);
void AddLintFixCommands(CommandTree& tree);
void AddInstallCommand(CommandTree& tree);
void AddInitCommand(CommandTree& tree);
void AddExecCommand(CommandTree& tree);
void AddHookCommands(CommandTree& tree);
void AddDevtoolsCommands(CommandTree& tree);
void AddCompletionCommand(CommandTree& tree);
void AddHelpCommand(CommandTree& tree);

}  // namespace quillmere::cli

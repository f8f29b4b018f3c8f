// Shell completion scripts generated from the command tree itself, so they
// never drift from the commands and flags the parser accepts. What the tree
// cannot say (which arguments are files, the app names of the
// configuration) comes from the usage lines, the flags' help and a hidden
// command the scripts call.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/output.hpp"
#include "base/strings.hpp"
#include "cli/command.hpp"
#include "cli/completion_scripts.hpp"
#include "runner/config_snapshot.hpp"

namespace quillmere::cli {

namespace {

using completion::Args;
using completion::Node;

bool visible(const CLI::App* sub) { return !sub->get_group().empty(); }

// What the positional arguments of a command are, read off its usage line
// ("lint [files...]", "exec [appName] [args...]", "help [command]").
Args argsOf(const CommandTree& tree, const CLI::App* app) {
  const CommandSpec* spec = tree.Spec(app);
  if (!spec) return Args::None;
  if (spec->usage.find("[files") != std::string::npos) return Args::Files;
  if (spec->usage.find("[appName]") != std::string::npos) return Args::Apps;
  if (spec->usage.find("[command]") != std::string::npos) return Args::Commands;
  return Args::None;
}

std::vector<std::string> listedValues(const std::string& help) {
  size_t open = help.rfind('(');
  size_t close = help.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string inside = help.substr(open + 1, close - open - 1);
  if (inside.find('|') == std::string::npos || inside.find(' ') != std::string::npos) return {};
  return strings::Split(inside, '|');
}

void collect(const CommandTree& tree, const CLI::App* app, std::vector<Node>& out) {
  Node n;
  n.path = tree.CommandPath(app);
  n.args = argsOf(tree, app);
  for (const CLI::App* sub : app->get_subcommands(visible)) {
    n.subs.push_back(sub->get_name());
    const CommandSpec* spec = tree.Spec(sub);
    n.subHelp.push_back(spec ? spec->shortHelp : sub->get_description());
  }
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional()) continue;
    bool takesValue = opt->get_type_size() != 0 && opt->get_expected_min() > 0;
    auto values = takesValue ? std::vector<std::string>{} : listedValues(opt->get_description());
    for (auto& l : opt->get_lnames()) {
      n.flags.push_back("--" + l);
      n.flagHelp.push_back(opt->get_description());
      if (takesValue) n.valueFlags.push_back("--" + l);
      if (!values.empty()) n.joinedValues.push_back({"--" + l, values});
    }
    for (auto& s : opt->get_snames()) {
      n.flags.push_back("-" + s);
      n.flagHelp.push_back(opt->get_description());
      if (takesValue) n.valueFlags.push_back("-" + s);
    }
  }
  out.push_back(n);
  for (const CLI::App* sub : app->get_subcommands(visible)) collect(tree, sub, out);
}

}  // namespace

void AddCompletionCommand(CommandTree& tree) {
  CLI::App* cmd =
      tree.Add(&tree.root(),
               {"completion", "Generate the autocompletion script for the specified shell",
                "Generate the autocompletion script for quillmere for the specified shell "
                "(bash, zsh or fish).\n\nTo load completions in the current bash session:\n  "
                "source <(quillmere completion bash)\n\nFor zsh, save the script as _quillmere "
                "in a directory on $fpath (before compinit runs):\n  quillmere completion zsh > "
                "~/.zfunc/_quillmere\n\nFor fish:\n  quillmere completion fish > "
                "~/.config/fish/completions/quillmere.fish"},
               true);
  auto addShell = [&](const std::string& shell) {
    CLI::App* sub =
        tree.Add(cmd, {shell, "Generate the autocompletion script for " + shell, ""}, true);
    tree.SetPlainAction(sub, [&tree, shell](const Invocation&) {
      std::vector<Node> nodes;
      collect(tree, &tree.root(), nodes);
      std::string script = shell == "bash"  ? completion::BashScript(nodes)
                           : shell == "zsh" ? completion::ZshScript(nodes)
                                            : completion::FishScript(nodes);
      std::fwrite(script.data(), 1, script.size(), stdout);
      return 0;
    });
  };
  addShell("bash");
  addShell("zsh");
  addShell("fish");

  // For the scripts only (hidden from help): the app names `exec` accepts,
  // one per line. Layers' console lines go to standard error, and a
  // configuration that fails to load gives no names and status 1.
  CLI::App* apps =
      tree.Add(cmd, {"apps", "List the app names exec accepts, one per line", ""}, true);
  apps->group("");
  tree.SetPlainAction(apps, [](const Invocation& inv) {
    output::ReserveStdoutForData();
    auto cfg = runner::LoadConfigForRun(inv.global.ConfigPaths, inv.global.BinaryCommandOverride);
    if (!cfg) return 1;
    std::string names;
    for (const auto& [name, app] : cfg->Apps) names += name + "\n";
    output::Data(names);
    return 0;
  });
}

void AddHelpCommand(CommandTree& tree) {
  CLI::App* cmd =
      tree.Add(&tree.root(), {"help [command]", "Help about any command",
                              "Help provides help for any command in the application.\nSimply type "
                              "quillmere help [path to command] for full details."});
  tree.SetPlainAction(cmd, [&tree](const Invocation& inv) {
    CLI::App* at = &tree.root();
    for (const auto& name : inv.args) {
      CLI::App* next = nullptr;
      for (CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) next = sub;
      if (!next) {
        std::fprintf(stderr, "Unknown help topic [%s]\n", name.c_str());
        break;
      }
      at = next;
    }
    std::string text = at->help();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  });
}

}  // namespace quillmere::cli

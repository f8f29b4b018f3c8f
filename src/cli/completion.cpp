// Shell completion scripts generated from the command tree itself, so they
// never drift from the commands and flags the parser accepts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "cli/command.hpp"

namespace quillmere::cli {

namespace {

struct Node {
  std::string path;  // "quillmere hook git"
  std::vector<std::string> subs;
  std::vector<std::string> flags;       // "--config", "-f"
  std::vector<std::string> valueFlags;  // flags that take a separate value
};

void collect(const CommandTree& tree, const CLI::App* app, std::vector<Node>& out) {
  Node n;
  n.path = tree.CommandPath(app);
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    n.subs.push_back(sub->get_name());
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_positional()) continue;
    bool takesValue = opt->get_type_size() != 0 && opt->get_expected_min() > 0;
    for (auto& l : opt->get_lnames()) {
      n.flags.push_back("--" + l);
      if (takesValue) n.valueFlags.push_back("--" + l);
    }
    for (auto& s : opt->get_snames()) {
      n.flags.push_back("-" + s);
      if (takesValue) n.valueFlags.push_back("-" + s);
    }
  }
  out.push_back(n);
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    collect(tree, sub, out);
}

std::string bashScript(const std::vector<Node>& nodes) {
  std::string s = "# bash completion for quillmere\n";
  s += "_quillmere_subs() {\n  case \"$1\" in\n";
  for (auto& n : nodes)
    if (!n.subs.empty())
      s += "    \"" + n.path + "\") echo \"" + strings::Join(n.subs, " ") + "\" ;;\n";
  s += "  esac\n}\n";
  s += "_quillmere_flags() {\n  case \"$1\" in\n";
  for (auto& n : nodes)
    s += "    \"" + n.path + "\") echo \"" + strings::Join(n.flags, " ") + "\" ;;\n";
  s += "  esac\n}\n";
  s += "_quillmere_value_flag() {\n  case \"$1\" in\n";
  std::vector<std::string> vf;
  for (auto& n : nodes)
    for (auto& f : n.valueFlags)
      if (std::find(vf.begin(), vf.end(), f) == vf.end()) vf.push_back(f);
  s += "    " + strings::Join(vf, "|") + ") return 0 ;;\n  esac\n  return 1\n}\n";
  s += R"SH(_quillmere() {
  local cur path word subs i
  cur="${COMP_WORDS[COMP_CWORD]}"
  path="quillmere"
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ "$word" == "--" ]]; then break; fi
    if [[ "$word" == -* ]]; then
      if [[ "$word" != *=* ]] && _quillmere_value_flag "$word"; then ((i++)); fi
      continue
    fi
    subs=" $(_quillmere_subs "$path") "
    if [[ "$subs" == *" $word "* ]]; then path="$path $word"; fi
  done
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_quillmere_flags "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_quillmere_subs "$path")" -- "$cur"))
  fi
}
complete -o default -F _quillmere quillmere
)SH";
  return s;
}

std::string zshScript(const std::vector<Node>& nodes) {
  // zsh runs the bash function through its bash-completion emulation.
  return "#compdef quillmere\nautoload -U +X bashcompinit && bashcompinit\n" + bashScript(nodes);
}

std::string fishScript(const std::vector<Node>& nodes) {
  std::string s = "# fish completion for quillmere\n";
  s += R"SH(function __quillmere_path
  set -l words (commandline -opc)
  set -l path quillmere
  set -l skip 0
  for w in $words[2..-1]
    if test $skip -eq 1
      set skip 0
      continue
    end
    switch $w
      case '--'
        break
)SH";
  std::vector<std::string> vf;
  for (auto& n : nodes)
    for (auto& f : n.valueFlags)
      if (std::find(vf.begin(), vf.end(), f) == vf.end()) vf.push_back(f);
  s += "      case " + strings::Join(vf, " ") + "\n        set skip 1\n        continue\n";
  s += "      case '-*'\n        continue\n    end\n    switch \"$path\"\n";
  for (auto& n : nodes) {
    if (n.subs.empty()) continue;
    s += "      case '" + n.path + "'\n        if contains -- $w " + strings::Join(n.subs, " ") +
         "\n          set path \"$path $w\"\n        end\n";
  }
  s += "    end\n  end\n  echo $path\nend\n";
  s += "complete -c quillmere -f\n";
  for (auto& n : nodes) {
    std::string cond = "-n '__quillmere_path | string match -q -- \"" + n.path + "\"'";
    for (auto& sub : n.subs) s += "complete -c quillmere " + cond + " -a '" + sub + "'\n";
    for (auto& f : n.flags) {
      if (f.rfind("--", 0) == 0) {
        s += "complete -c quillmere " + cond + " -l '" + f.substr(2) + "'\n";
      } else {
        s += "complete -c quillmere " + cond + " -s '" + f.substr(1) + "'\n";
      }
    }
  }
  return s;
}

}  // namespace

void AddCompletionCommand(CommandTree& tree) {
  CLI::App* cmd =
      tree.Add(&tree.root(),
               {"completion", "Generate the autocompletion script for the specified shell",
                "Generate the autocompletion script for quillmere for the specified shell "
                "(bash, zsh or fish).\n\nTo load completions in the current bash session:\n  "
                "source <(quillmere completion bash)"},
               true);
  auto addShell = [&](const std::string& shell) {
    CLI::App* sub =
        tree.Add(cmd, {shell, "Generate the autocompletion script for " + shell, ""}, true);
    tree.SetPlainAction(sub, [&tree, shell](const Invocation&) {
      std::vector<Node> nodes;
      collect(tree, &tree.root(), nodes);
      std::string script = shell == "bash"  ? bashScript(nodes)
                           : shell == "zsh" ? zshScript(nodes)
                                            : fishScript(nodes);
      std::fwrite(script.data(), 1, script.size(), stdout);
      return 0;
    });
  };
  addShell("bash");
  addShell("zsh");
  addShell("fish");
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

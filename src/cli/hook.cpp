#include <cstdio>
#include <string>
#include <vector>

#include "base/output.hpp"
#include "cli/command.hpp"
#include "env/settings.hpp"

namespace quillmere::cli {

using GitHookType = std::string;
using NpmScriptType = std::string;

const std::vector<GitHookType>& gitHooks() {
  static const std::vector<GitHookType> kHooks = {
      "applypatch-msg",     "pre-applypatch",   "post-applypatch",  "pre-commit",
      "prepare-commit-msg", "commit-msg",       "post-commit",      "pre-rebase",
      "post-checkout",      "post-merge",       "pre-push",         "pre-auto-gc",
      "post-rewrite",       "pre-merge-commit", "push-to-checkout", "post-index-change"};
  return kHooks;
}

const std::vector<NpmScriptType>& npmScripts() {
  static const std::vector<NpmScriptType> kScripts = {
      "preinstall", "install", "postinstall", "preuninstall", "uninstall", "postuninstall",
      "preversion", "version", "postversion", "pretest",      "test",      "posttest",
      "prestop",    "stop",    "poststop",    "prestart",     "start",     "poststart",
      "prerestart", "restart", "postrestart", "prepublish",   "prepare",   "prepublishOnly",
      "prepack",    "postpack"};
  return kScripts;
}

namespace {

// With hooks turned off, a hook entry says so and does nothing else.
bool hooksOff(const char* kind) {
  if (env::AreHooksEnabled()) return false;
  output::Say("ℹ️  " + env::HooksVar().Name + "=0: " + kind + " hooks are off\n");
  return true;
}

}  // namespace

void AddHookCommands(CommandTree& tree) {
  CLI::App* hook = tree.Add(&tree.root(), {"hook", "Manage hooks for different tools", ""}, true);
  CLI::App* git = tree.Add(hook, {"git", "Manage git hooks", ""}, true);
  CLI::App* npm = tree.Add(hook, {"npm", "Manage npm hooks", ""}, true);
  for (const auto& name : gitHooks()) {
    CLI::App* cmd = tree.Add(git, {name, "Execute " + name + " hook", ""});
    tree.SetPlainAction(cmd, [name](const Invocation&) {
      if (hooksOff("git")) return 0;
      std::printf("Git %s hook triggered\n", name.c_str());
      std::printf("Note: Hook logic is configured in quillmere config.js\n");
      return 0;
    });
  }
  for (const auto& name : npmScripts()) {
    CLI::App* cmd = tree.Add(npm, {name, "Execute " + name + " script", ""});
    tree.SetPlainAction(cmd, [name](const Invocation&) {
      if (hooksOff("npm")) return 0;
      std::printf("Running npm %s hook...\n", name.c_str());
      return 0;
    });
  }
}

}  // namespace quillmere::cli

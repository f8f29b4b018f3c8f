#include "cli/command.hpp"

#include <cstdio>
#include <iostream>
#include <utility>

#include "base/strings.hpp"
#include "env/cache_dir.hpp"

namespace quillmere::cli {

namespace {

// Shows our long help and usage line instead of CLI11's defaults.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const CommandTree* tree) : tree_(tree) {}

  std::string make_description(const CLI::App* app) const override {
    const CommandSpec* spec = tree_->Spec(app);
    std::string text =
        spec ? (spec->longHelp.empty() ? spec->shortHelp : spec->longHelp) : app->get_description();
    return text.empty() ? std::string() : text + "\n\n";
  }

  std::string make_usage(const CLI::App* app, std::string) const override {
    return tree_->UsageText(app);
  }

 private:
  const CommandTree* tree_;
};

void writeErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The deepest sub-command the parser selected.
CLI::App* selected(CLI::App* root) {
  CLI::App* cur = root;
  while (true) {
    auto subs = cur->get_subcommands();
    if (subs.empty()) return cur;
    cur = subs.front();
  }
}

// Commands that never touch the cache directory, so that `cache path`,
// help and the like work even where the cache directory is refused.
bool usesCache(const std::string& commandPath) {
  static const char* const kCacheFree[] = {
      "quillmere version",    "quillmere help", "quillmere completion", "quillmere config types",
      "quillmere cache path", "quillmere hook", "quillmere devtools"};
  for (const char* prefix : kCacheFree) {
    std::string_view p = prefix;
    if (commandPath == p || (commandPath.starts_with(p) && commandPath[p.size()] == ' '))
      return false;
  }
  return true;
}
}  // namespace

CommandTree::CommandTree() : root_("quillmere - configuration management tool", "quillmere") {
  root_.formatter(std::make_shared<HelpFormatter>(this));
  auto e = std::make_unique<Entry>();
  e->app = &root_;
  e->spec = {"quillmere", "quillmere - configuration management tool",
             "A tool for managing configuration and binaries"};
  entries_.push_back(std::move(e));
  addPersistentFlags(&root_);
}

void CommandTree::addPersistentFlags(CLI::App* cmd) {
  // The values are read back from the arguments in order (see Execute);
  // the options exist so that every command accepts and documents them.
  cmd->add_option(
      "--binary-command", binarySink_,
      "Override the binary command (for npm package wrappers, etc). Can also be set via "
      "QUILLMERE_BINARY_COMMAND env var");
  cmd->add_option(
         "--config", configSink_,
         "Additional configuration file(s) to load and merge (can be specified multiple times)")
      ->delimiter(',')
      ->take_all()
      ->allow_extra_args(false);
}

CLI::App* CommandTree::Add(CLI::App* parent, const CommandSpec& spec, bool noArgs) {
  std::string name = spec.usage.substr(0, spec.usage.find(' '));
  CLI::App* cmd = parent->add_subcommand(name, spec.shortHelp);
  // At most one command per level. With the limit reached, the parser no
  // longer takes a later word as a command of this level: `fix config`
  // fixes the directory `config`, `exec version` runs the app `version`.
  parent->require_subcommand(0, 1);
  cmd->formatter(root_.get_formatter());
  auto e = std::make_unique<Entry>();
  e->app = cmd;
  e->spec = spec;
  Entry* raw = e.get();
  entries_.push_back(std::move(e));
  if (!noArgs) cmd->add_option("args", raw->positionals)->group("");
  addPersistentFlags(cmd);
  return cmd;
}

void CommandTree::SetAction(CLI::App* cmd, FailingAction action) {
  find(cmd)->failing = std::move(action);
}
void CommandTree::SetPlainAction(CLI::App* cmd, PlainAction action) {
  find(cmd)->plain = std::move(action);
}

CommandTree::Entry* CommandTree::find(const CLI::App* cmd) {
  return const_cast<Entry*>(std::as_const(*this).find(cmd));
}
const CommandTree::Entry* CommandTree::find(const CLI::App* cmd) const {
  for (auto& e : entries_)
    if (e->app == cmd) return e.get();
  return nullptr;
}

const CommandSpec* CommandTree::Spec(const CLI::App* cmd) const {
  const Entry* e = find(cmd);
  return e ? &e->spec : nullptr;
}

std::string CommandTree::CommandPath(const CLI::App* cmd) const {
  std::vector<std::string> names;
  for (const CLI::App* a = cmd; a && a != &root_; a = a->get_parent())
    names.push_back(a->get_name());
  std::string path = "quillmere";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += " " + *it;
  return path;
}

std::string CommandTree::UsageText(const CLI::App* cmd) const {
  const CommandSpec* spec = Spec(cmd);
  std::string line;
  if (cmd == &root_) {
    line = "quillmere [command]";
  } else {
    std::string parentPath = CommandPath(cmd->get_parent());
    line = parentPath + " " + (spec ? spec->usage : cmd->get_name());
    if (!cmd->get_subcommands([](const CLI::App*) { return true; }).empty()) line += " [command]";
  }
  return "Usage:\n  " + line + " [flags]\n";
}

int CommandTree::Execute(std::vector<std::string> args) {
  // Everything after the first "--" is positional for the chosen command.
  std::vector<std::string> before, after;
  bool split = false;
  for (auto& a : args) {
    if (!split && a == "--") {
      split = true;
      continue;
    }
    (split ? after : before).push_back(a);
  }

  // Persistent flags may appear at any level; collect them in order.
  global_ = {};
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& a = before[i];
    auto take = [&](const std::string& flag, auto&& sink) {
      if (a == flag && i + 1 < before.size()) {
        sink(before[++i]);
        return true;
      }
      if (a.rfind(flag + "=", 0) == 0) {
        sink(a.substr(flag.size() + 1));
        return true;
      }
      return false;
    };
    if (take("--config", [&](const std::string& v) {
          for (auto& part : strings::Split(v, ','))
            if (!part.empty()) global_.ConfigPaths.push_back(std::move(part));
        }))
      continue;
    if (take("--binary-command", [&](const std::string& v) { global_.BinaryCommandOverride = v; }))
      continue;
  }

  // A failure prints "Error: <message>", the usage of `usageOf` when given,
  // and the message again as the last line.
  auto fail = [this](const std::string& msg, const CLI::App* usageOf) {
    writeErr("Error: " + msg + "\n" + (usageOf ? UsageText(usageOf) : "") + msg + "\n");
    return 1;
  };
  std::vector<std::string> reversed(before.rbegin(), before.rend());
  CLI::App* cmd = &root_;
  try {
    root_.parse(reversed);
    cmd = selected(&root_);
  } catch (const CLI::CallForHelp&) {
    std::cout << selected(&root_)->help() << std::flush;
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << root_.help("", CLI::AppFormatMode::All) << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    return fail(e.what(), selected(&root_));
  }

  Entry* entry = find(cmd);
  if (!after.empty()) {
    bool acceptsArgs = cmd->get_option_no_throw("args") != nullptr;
    if (!acceptsArgs)
      return fail("The following arguments were not expected: " + after.front(), cmd);
    for (auto& a : after) entry->positionals.push_back(a);
  }

  Invocation inv{global_, entry ? entry->positionals : std::vector<std::string>{}};
  // Commands that may read, write or run anything from the cache directory
  // first make sure it is ours alone: a planted binary would be run, and
  // planted records would pass files unchecked.
  if (entry && (entry->failing || entry->plain) && usesCache(CommandPath(cmd))) {
    if (auto root = env::CacheRoot(); !root) {
      const std::string& msg = root.error().message();
      if (entry->failing) return fail(msg, nullptr);
      writeErr("Error: " + msg + "\n");
      return 1;
    }
  }
  if (entry && entry->failing) {
    Status st = entry->failing(inv);
    std::fflush(stdout);
    if (!st) {
      // The usage helps with a mistake on the command line; after any other
      // failure it would only hide the reason.
      bool usage = st.error().Is(ErrorKind::Usage) || st.error().Is(ErrorKind::ToolNotFound);
      return fail(st.error().message(), usage ? cmd : nullptr);
    }
    return 0;
  }
  if (entry && entry->plain) {
    int code = entry->plain(inv);
    std::fflush(stdout);
    return code;
  }
  // Group-only commands show their help.
  std::cout << cmd->help() << std::flush;
  return 0;
}

}  // namespace quillmere::cli

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "binmanager/binmanager.hpp"
#include "cli/command.hpp"
#include "facts/facts.hpp"
#include "githooks/githooks.hpp"
#include "project/types.hpp"

namespace quillmere::cli {

namespace {
bool initDryRun = false;

void say(const std::string& s) { output::Say(s); }

Status runInitCommands(const std::string& rootPath, const std::vector<std::string>& projectTypes,
                       const config::Config& cfg, bool dryRun) {
  auto registry = binmanager::BinManager::New(&cfg.Apps);
  for (const auto& [name, cmd] : cfg.InitCommands) {
    if (!config::AppliesTo(cmd.ProjectTypes, projectTypes)) continue;
    if (!cmd.When.empty()) {
      struct stat st {};
      if (::stat(fs::Join(rootPath, cmd.When).c_str(), &st) != 0 && errno == ENOENT) {
        say(fmt::format("⏭️  Skipping {}: {} not found\n", name, cmd.When));
        continue;
      }
    }
    std::string line = "🔧 Running: " + name;
    if (!cmd.Description.empty()) line += " (" + cmd.Description + ")";
    say(line + "\n");
    if (dryRun) {
      say(fmt::format("   [DRY-RUN] {} {}\n", cmd.Command, strings::BracketList(cmd.Args)));
      continue;
    }
    if (auto st = registry.Exec(cmd.Command, cmd.Args); !st)
      return FailWrap(st.error(), "failed to run " + name);
  }
  return Ok();
}

Status setupGitHooks(const std::string& rootPath, const config::Config& cfg, bool dryRun) {
  if (!cfg.GitHooks.Enabled) {
    say("ℹ️  Git hooks disabled in config\n");
    return Ok();
  }
  std::string binaryPath = TRY_WRAP(facts::ExecutablePath(), "failed to get executable path");
  auto manager = githooks::NewManager(rootPath, cfg.GitHooks, binaryPath);
  auto results = TRY(manager.InstallAll({}, dryRun));
  std::vector<std::string> failed;
  for (const auto& r : results) {
    if (r.Err) {
      // Nothing was written (or not all of it): no "created" line.
      say(fmt::format("❌ Could not write git hook: {}\n", r.HookType));
      say(fmt::format("   ⚠️  Error: {}\n", r.Err->message()));
      if (!r.KeptAs.empty()) say(fmt::format("   💾 Kept the existing hook as {}\n", r.KeptAs));
      failed.push_back(r.HookType);
      continue;
    }
    if (r.Action == githooks::kActionCreated) {
      say(fmt::format("✨ Created git hook: {}\n", r.HookType));
    } else if (r.Action == githooks::kActionUpdated) {
      say(fmt::format("🔄 Updated git hook: {}\n", r.HookType));
    }
    if (!r.KeptAs.empty()) say(fmt::format("   💾 Kept the existing hook as {}\n", r.KeptAs));
  }
  if (!failed.empty()) return Fail("could not write git hooks: " + strings::BracketList(failed));
  return Ok();
}

Status runInit(const Invocation& inv) {
  SayFirstStepsHint(inv);
  std::string rootPath = TRY(RepositoryRoot());
  auto loaded = TRY(LoadConfig(inv));
  const config::Config& cfg = loaded.config;

  auto projectTypes = TRY_WRAP(project::NewDetector(rootPath, cfg.ProjectTypes).DetectAll({}),
                               "failed to detect project types");
  if (projectTypes.empty()) {
    say("⚠️  No project types detected\n");
    return Ok();
  }

  say(fmt::format("📦 Detected project types: {}\n\n", strings::BracketList(projectTypes)));
  if (initDryRun) say("🔍 DRY-RUN MODE - No changes will be made\n\n");

  TRY_WRAP(runInitCommands(rootPath, projectTypes, cfg, initDryRun), "failed to run init commands");
  TRY_WRAP(setupGitHooks(rootPath, cfg, initDryRun), "failed to setup git hooks");
  if (!initDryRun) say("\n✅ Initialization complete\n");
  return Ok();
}

}  // namespace

void AddInitCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      &tree.root(),
      {"init", "Initialize project - run init commands and setup git hooks",
       "Runs initialization commands (like npm install, lefthook install, etc.)\nand sets up git "
       "hooks based on the configuration."});
  cmd->add_flag("--dry-run", initDryRun, "Show what would be done without making changes");
  tree.SetAction(cmd, runInit);
}

}  // namespace quillmere::cli

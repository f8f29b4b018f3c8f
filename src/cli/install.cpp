#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "cli/command.hpp"
#include "config/loader.hpp"
#include "facts/git_root.hpp"
#include "install/installer.hpp"
#include "project/detector.hpp"
#include "runner/run.hpp"

namespace quillmere::cli {

namespace {
bool installDryRun = false;
bool installSkipFix = false;

void say(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// A path as shown to the user: relative to the repository root, "." for
// the root itself.
std::string shown(const std::string& rootPath, const std::string& path) {
  auto rel = fs::Rel(rootPath, path);
  return rel ? *rel : path;
}

// Locations grouped by directory, in the order their directories were
// first found, each with its types in detection order.
std::vector<std::pair<std::string, std::vector<std::string>>> groupByPath(
    const std::vector<project::ProjectLocation>& locations) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& loc : locations) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == loc.Path; });
    if (it == groups.end()) {
      groups.emplace_back(loc.Path, std::vector<std::string>{loc.Type});
    } else {
      it->second.push_back(loc.Type);
    }
  }
  return groups;
}

void printResult(const std::string& rootPath, const install::InstallResult& r) {
  if (r.Action == install::kActionSkipped) return;
  if (r.Action == install::kActionCreated) {
    say(fmt::format("✨ Created: {}\n", shown(rootPath, r.FilePath)));
  } else if (r.Action == install::kActionPatched) {
    say(fmt::format("🔧 Patched: {}\n", shown(rootPath, r.FilePath)));
  } else if (r.Action == install::kActionReplaced) {
    say(fmt::format("🔄 Replaced: {}\n", shown(rootPath, r.FilePath)));
  } else if (r.Action == install::kActionDeleted) {
    say("🗑️  Deleted configuration files\n");
  }
  // An entry may list its own name among the alternatives; that deletion is
  // part of rewriting the file and is not shown.
  for (const auto& deleted : r.DeletedFiles) {
    if (deleted != r.FilePath) say(fmt::format("   ❌ Deleted: {}\n", shown(rootPath, deleted)));
  }
  if (r.Err) say(fmt::format("   ⚠️  Error: {}\n", r.Err->message()));
}

Status runInstall(const Invocation& inv) {
  std::string cwd = fs::Getwd();
  if (cwd.empty()) return Fail("failed to get cwd: getwd: " + fs::ErrnoText(errno));
  std::string rootPath = TRY_WRAP(facts::GetGitRoot({}, cwd), "failed to get git root");
  auto loaded = TRY_WRAP(
      config::loadConfigWithPaths(inv.global.ConfigPaths, inv.global.BinaryCommandOverride),
      "failed to load config");
  const config::Config& cfg = loaded.config;

  auto locations =
      TRY_WRAP(project::NewDetector(rootPath, cfg.ProjectTypes).DetectAllWithLocations({}),
               "failed to detect project types");
  if (locations.empty()) {
    say("⚠️  No project types detected\n");
    return Ok();
  }

  auto groups = groupByPath(locations);
  say(fmt::format("📦 Found {} project location(s)\n", groups.size()));
  for (const auto& [path, types] : groups) {
    say(fmt::format("   {}: {}\n", shown(rootPath, path), strings::BracketList(types)));
  }
  say("\n");

  std::vector<install::InstallResult> results;
  for (const auto& [path, types] : groups) {
    auto installer = install::NewInstaller(rootPath, path, types, &cfg.Init, loaded.vm);
    auto batch = installer.InstallAll({}, installDryRun);
    if (!batch) continue;  // never fails: entry errors live in the results
    for (auto& r : *batch) results.push_back(std::move(r));
  }

  if (installDryRun) say("🔍 DRY-RUN MODE - No changes will be made\n\n");
  for (const auto& r : results) printResult(rootPath, r);
  if (installDryRun) return Ok();

  say("\n✅ Installation complete\n");
  if (installSkipFix) return Ok();

  say("\n🔧 Running fix operation...\n\n");
  // The configuration is loaded afresh so that the fix run sees the
  // configuration files written above, as a separate `fix` would.
  auto load = [&inv]() -> Result<config::Config> {
    auto again =
        config::loadConfigWithPaths(inv.global.ConfigPaths, inv.global.BinaryCommandOverride);
    if (!again) return Fail(again.error());
    return std::move(again->config);
  };
  if (auto st = runner::Run(config::kOperationFix, {}, "", false, "", load); !st) {
    return FailWrap(st.error(), "fix operation failed");
  }
  return Ok();
}

}  // namespace

void AddInstallCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      &tree.root(),
      {"install", "Install and setup configuration files",
       "Installs configuration files for detected project types.\nThis command aggressively "
       "replaces existing configs by deleting all known variants\nand creating new ones based on "
       "the configuration."});
  cmd->add_flag("--dry-run", installDryRun, "Show what would be done without making changes");
  cmd->add_flag("--skip-fix", installSkipFix, "Skip running fix after installation");
  tree.SetAction(cmd, runInstall);
}

}  // namespace quillmere::cli

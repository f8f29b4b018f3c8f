#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "cli/command.hpp"
#include "config/loader.hpp"
#include "install/diff.hpp"
#include "install/installer.hpp"
#include "project/types.hpp"
#include "runner/run.hpp"

namespace quillmere::cli {

namespace {
bool installDryRun = false;
bool installCheck = false;
bool installSkipFix = false;

void say(const std::string& s) { output::Say(s); }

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
  if (r.Action == install::kActionSkipped) {
    // An entry refused before it had a file (a bad name) still says why.
    if (r.Err) say(fmt::format("⚠️  Error: {}\n", r.Err->message()));
    return;
  }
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

struct Change {
  std::string name;  // relative to the repository root
  std::optional<std::string> before, after;
};

// The planned files whose text differs from what is on disk now.
std::vector<Change> changes(const std::string& rootPath, const install::PlannedFiles& planned) {
  std::vector<Change> out;
  for (const auto& path : planned.order) {
    std::optional<std::string> before;
    if (auto text = fs::ReadFile(path)) before = std::move(*text);
    const std::optional<std::string>& after = planned.content.at(path);
    if (before != after) out.push_back({shown(rootPath, path), std::move(before), after});
  }
  return out;
}

// `install --check`: which generated files are out of date, for CI.
Status checkPlanned(const std::string& rootPath, const std::vector<install::InstallResult>& results,
                    const install::PlannedFiles& planned, size_t failed) {
  for (const auto& r : results) {
    if (r.Err) say(fmt::format("⚠️  Error in {}: {}\n", r.ConfigName, r.Err->message()));
  }
  auto stale = changes(rootPath, planned);
  for (const auto& c : stale) {
    const char* how = !c.before ? "missing" : !c.after ? "to be deleted" : "out of date";
    say(fmt::format("❌ {}: {}\n", c.name, how));
  }
  if (failed > 0) return Fail(fmt::format("{} configuration file(s) failed to generate", failed));
  if (!stale.empty()) {
    return Fail(fmt::format(
        "{} file(s) differ from what install would write; run quillmere install", stale.size()));
  }
  say("✅ Generated files are up to date\n");
  return Ok();
}

Status runInstall(const Invocation& inv) {
  SayFirstStepsHint(inv);
  std::string rootPath = TRY(RepositoryRoot());
  auto loaded = TRY(LoadConfig(inv));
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

  // A dry run and a check decide everything a real run would, against the
  // files as the earlier entries would have left them, and write nothing.
  const bool planOnly = installDryRun || installCheck;
  install::PlannedFiles planned;
  std::vector<install::InstallResult> results;
  for (const auto& [path, types] : groups) {
    auto installer = install::NewInstaller(rootPath, path, types, &cfg.Init, loaded.vm);
    auto batch = installer.InstallAll({}, planOnly, &planned);
    if (!batch) continue;  // never fails: entry errors live in the results
    for (auto& r : *batch) results.push_back(std::move(r));
  }
  size_t failed = static_cast<size_t>(std::count_if(
      results.begin(), results.end(), [](const auto& r) { return r.Err.has_value(); }));

  if (installCheck) return checkPlanned(rootPath, results, planned, failed);

  if (installDryRun) say("🔍 DRY-RUN MODE - No changes will be made\n\n");
  for (const auto& r : results) printResult(rootPath, r);
  if (installDryRun) {
    for (const auto& [name, before, after] : changes(rootPath, planned)) {
      say("\n" + install::UnifiedDiff(name, before, after));
    }
  }
  if (failed > 0) return Fail(fmt::format("{} configuration file(s) failed to install", failed));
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
  runner::RunRequest fix;
  fix.operation = config::kOperationFix;
  if (auto st = runner::Run(fix, load); !st) {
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
  cmd->add_flag("--dry-run", installDryRun,
                "Show what would be done, with a diff of every file, without making changes");
  cmd->add_flag("--check", installCheck,
                "Write nothing; list the files install would change and exit 1 if there are any");
  cmd->add_flag("--skip-fix", installSkipFix, "Skip running fix after installation");
  tree.SetAction(cmd, runInstall);
}

}  // namespace quillmere::cli

/*
 * Runs, prefetches or lists the apps of a loaded configuration. execApp, prefetchApps and
 * listTools each build a BinManager of their own from a pointer to cfg.Apps, so cfg must stay
 * alive and unchanged during the call. prefetchApps looks for the file at an app's cache path and
 * asks the registry to fetch it only when it is absent. listTools writes out the text that
 * formatToolList builds.
 */
#include "binmanager/exec_app.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace quillmere::binmanager {

Result<int> execApp(const config::Config& cfg, const std::string& appName,
                    const std::vector<std::string>& args) {
  BinManager registry = BinManager::New(&cfg.Apps);
  return registry.Run(appName, args);
}

Status prefetchApps(const config::Config& cfg, const std::vector<std::string>& names,
                    std::FILE* out) {
  BinManager registry = BinManager::New(&cfg.Apps);
  OsType os = TRY(HostOsType());
  ArchType arch = TRY(HostArchType());
  // Remembered before `wanted` is filled, because it later decides whether an app without a pin
  // counts as skipped or failed. Given names are not deduplicated: one passed twice is handled and
  // counted twice.
  bool all = names.empty();
  std::vector<std::string> wanted = names;
  if (all) {
    for (const auto& [name, app] : cfg.Apps) {
      if (app.Binary) wanted.push_back(name);
    }
  }
  auto line = [&](const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
  };

  int fetched = 0, cached = 0, failed = 0, skipped = 0;
  for (const auto& name : wanted) {
    auto it = cfg.Apps.find(name);
    // Only names given by the caller can fail this test; those collected above come from cfg.Apps
    // and have a Binary.
    if (it == cfg.Apps.end() || !it->second.Binary) {
      line(fmt::format("✗ {}: {}\n", name,
                       it == cfg.Apps.end() ? "app not found in registry"
                                            : "not a binary app (nothing to download)"));
      ++failed;
      continue;
    }
    auto path = registry.getBinaryPath(name, os, arch);
    if (!path) {
      // Asked for everything, an app without a pin here is no failure of
      // the warm-up; asked for by name, it is.
      line(fmt::format("{} {}: {}\n", all ? "-" : "✗", name, path.error().message()));
      (all ? skipped : failed)++;
      continue;
    }
    struct stat st {};
    // Presence is enough to count as cached, since moveFile lets a file appear at its path only
    // when complete. The digest is not computed again.
    if (::stat(path->c_str(), &st) == 0) {
      line(fmt::format("✓ {}: already cached\n", name));
      ++cached;
      continue;
    }
    auto got = registry.GetBinaryPath(name);
    if (!got) {
      line(fmt::format("✗ {}: {}\n", name, got.error().message()));
      ++failed;
      continue;
    }
    line(fmt::format("✓ {}: downloaded\n", name));
    ++fetched;
  }
  line(fmt::format("Prefetched {} binaries for {}/{}: {} downloaded, {} already cached{}\n",
                   fetched + cached, os, arch, fetched, cached,
                   skipped ? fmt::format(", {} not pinned for this platform", skipped) : ""));
  // Skipped apps do not cause a failure, but they are part of the total: 1 failed, 2 skipped and 3
  // fetched reads "1 of 6".
  if (failed > 0)
    return Fail(fmt::format("{} of {} apps could not be prefetched", failed, wanted.size()));
  return Ok();
}

std::string formatToolList(std::vector<AppInfo> apps) {
  std::sort(apps.begin(), apps.end(),
            [](const AppInfo& a, const AppInfo& b) { return a.Name < b.Name; });
  size_t width = 0;
  for (const auto& a : apps) width = std::max(width, a.Name.size());
  std::string out = "Available tools:\n\n";
  for (const char* kind : {"binary", "uvx", "pnpm", "shell"}) {
    std::string group;
    for (const auto& a : apps) {
      if (a.Type != kind) continue;
      if (a.Type == "shell" && !a.Command.empty()) {
        // The width is the largest byte length over all kinds, while the padding counts code
        // points. With a width of 5, "jq" gets 3 spaces plus the fixed 2. The min keeps the
        // unsigned subtraction from wrapping.
        group += "  " + a.Name +
                 std::string(width - std::min(width, utf8::CountCodePoints(a.Name)), ' ') + "  " +
                 a.Command + "\n";
      } else {
        group += "  " + a.Name + "\n";
      }
    }
    if (group.empty()) continue;
    out += fmt::format("[{}]\n", kind) + group + "\n";
  }
  return out;
}

Status listTools(const config::Config& cfg, std::FILE* out) {
  BinManager registry = BinManager::New(&cfg.Apps);
  std::string text = formatToolList(registry.GetAppsList());
  // Line by line, so a pipe reader sees whole lines as they come.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The slice includes its newline, and a last line without one runs to the end of the text:
    // "a\nb" goes out as "a\n" and "b".
    end = end == std::string::npos ? text.size() : end + 1;
    std::fwrite(text.data() + start, 1, end - start, out);
    std::fflush(out);
    start = end;
  }
  // The stream's error flag stays set once a write fails, so one check after the loop covers all
  // the lines.
  if (std::ferror(out)) return Fail("failed to write tool list");
  return Ok();
}

}  // namespace quillmere::binmanager

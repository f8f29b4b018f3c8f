#include <cstdio>
#include <string>

#include "cache/cache.hpp"
#include "cli/command.hpp"
#include "env/settings.hpp"

namespace quillmere::cli {

namespace {
bool cacheProject = false;

void printLine(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Status runCachePath(const Invocation&) {
  printLine(env::GetCachePath());
  return Ok();
}

Status runCacheClear(const Invocation&) {
  std::string cacheDir = env::GetCachePath();
  if (cacheProject) {
    std::string root = TRY(RepositoryRoot());
    if (auto st = cache::ClearProject(cacheDir, root); !st)
      return FailWrap(st.error(), "failed to clear project cache");
    printLine("✅ Cleared cache for project: " + root);
    return Ok();
  }
  if (auto st = cache::ClearAll(cacheDir); !st)
    return FailWrap(st.error(), "failed to clear cache");
  printLine("✅ Cleared all project caches");
  return Ok();
}

}  // namespace

void AddCacheCommands(CommandTree& tree) {
  CLI::App* cache = tree.Add(
      &tree.root(),
      {"cache", "Manage cache", "Manage the cache for linting and fixing operations."}, true);
  CLI::App* clear = tree.Add(
      cache, {"clear", "Clear cache",
              "Clear the cache. By default clears all project caches.\nUse --project to clear "
              "only the current project's cache."});
  clear->add_flag("--project", cacheProject, "Clear only current project cache");
  tree.SetAction(clear, runCacheClear);
  CLI::App* path = tree.Add(cache, {"path", "Print cache directory path",
                                    "Print the absolute path to the cache directory."});
  tree.SetAction(path, runCachePath);
}

}  // namespace quillmere::cli

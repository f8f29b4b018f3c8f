#include "cli/command.hpp"

namespace quillmere::cli {

namespace {
bool cacheProject = false;
}

void AddCacheCommands(CommandTree& tree) {
  CLI::App* cache =
      tree.Add(&tree.root(), {"cache", "Manage cache", "Manage the cache for linting and fixing operations."}, true);
  CLI::App* clear = tree.Add(cache, {"clear", "Clear cache",
                                     "Clear the cache. By default clears all project caches.\nUse --project to clear "
                                     "only the current project's cache."});
  clear->add_flag("--project", cacheProject, "Clear only current project cache");
  tree.SetAction(clear, [](const Invocation&) { return NotAvailable("cache clear"); });
  CLI::App* path = tree.Add(cache, {"path", "Print cache directory path", "Print the absolute path to the cache directory."});
  tree.SetAction(path, [](const Invocation&) { return NotAvailable("cache path"); });
}

}  // namespace quillmere::cli

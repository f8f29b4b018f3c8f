#include "cli/command.hpp"
#include "cli/github_binary.hpp"

namespace quillmere::cli {

namespace {
bool updateFlag = false;
std::string fileFlag = "githubApps.json";
}  // namespace

void AddDevtoolsCommands(CommandTree& tree) {
  CLI::App* devtools =
      tree.Add(&tree.root(),
               {"devtools", "Development tools for maintaining quillmere",
                "Development tools for maintaining quillmere binary configurations"},
               true);
  CLI::App* gh = tree.Add(
      devtools,
      {"github-binary", "Update binary configurations from GitHub releases",
       "Update binary configurations from GitHub releases using auto-detection.\n\nWithout "
       "--update: refreshes binaries using current tags\nWith --update: fetches latest release "
       "tags "
       "and updates binaries\n\nUpdates all apps defined in the configuration file.\n\nExample:\n  "
       "quillmere devtools github-binary\n  quillmere devtools github-binary --update\n  quillmere "
       "devtools github-binary --file custom.json"},
      true);
  gh->add_flag("--update", updateFlag, "Fetch latest release tags before updating binaries");
  gh->add_option("-f,--file", fileFlag, "Path to the GitHub apps configuration file")
      ->capture_default_str();
  tree.SetPlainAction(gh, [](const Invocation&) { return runGithubBinary(updateFlag, fileFlag); });
}

}  // namespace quillmere::cli

#include <cstdio>

#include "cli/command.hpp"

namespace quillmere::cli {

void AddVersionCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(&tree.root(), {"version", "Print the version number",
                                          "Print the version number of quillmere"});
  tree.SetPlainAction(cmd, [](const Invocation&) {
    std::printf("%s version %s\n", "quillmere", QUILLMERE_VERSION_TEXT);
    return 0;
  });
}

}  // namespace quillmere::cli

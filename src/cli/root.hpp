#pragma once

namespace quillmere::cli {

// Builds the command tree, parses the process arguments and runs the
// chosen command. Returns the process exit status.
int Execute(int argc, char** argv);

}  // namespace quillmere::cli

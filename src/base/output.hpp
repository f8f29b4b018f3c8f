#pragma once
// Where the lines for the user go. Normally standard output, flushed per
// call. A command whose standard output carries data for a program (JSON
// from `config show`, `--explain=json`) reserves it first: from then on the
// lines for the user, console lines of configuration scripts among them,
// go to standard error, so `| jq` reads only the data.
#include <string_view>

namespace quillmere::output {

// Writes text for the user.
void Say(std::string_view text);

// Writes data for a program: always standard output.
void Data(std::string_view text);

// Sends every later Say to standard error.
void ReserveStdoutForData();

}  // namespace quillmere::output

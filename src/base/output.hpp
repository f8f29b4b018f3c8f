#pragma once
// Where the lines for the user go. Normally standard output, flushed per
// call. A command whose standard output carries data for a program (JSON
// from `config show`, `--explain=json`) reserves it first: from then on the
// lines for the user, console lines of configuration scripts among them,
// go to standard error, so `| jq` reads only the data.
//
// Our lines start with an emoji ("✅ Operation complete"). Those decorations
// are for people at a terminal: written to a pipe or a file, with NO_COLOR
// set or TERM=dumb, the leading emoji of each line is left out.
// QUILLMERE_EMOJI=always or =never decides instead.
#include <string>
#include <string_view>

namespace quillmere::output {

// Writes text for the user.
void Say(std::string_view text);

// Writes text that is not ours (what a configuration script printed) where
// Say would, unchanged.
void SayVerbatim(std::string_view text);

// Writes data for a program: always standard output.
void Data(std::string_view text);

// Sends every later Say to standard error.
void ReserveStdoutForData();

// Whether fd is a terminal that wants colours and decorations: never with
// NO_COLOR set or TERM=dumb.
bool FancyTerminal(int fd);

}  // namespace quillmere::output

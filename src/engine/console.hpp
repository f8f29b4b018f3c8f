#pragma once
// The console global of script engines: every method writes one line to
// standard output, "[JS LOG] [arg1 arg2 ...]".
#include <string>
#include <vector>

namespace quillmere::engine {

// The line a console method prints for the string forms of its arguments.
std::string ConsoleLine(const std::string& tag, const std::vector<std::string>& args);

}  // namespace quillmere::engine

#pragma once
// The top level of the work tree around a directory, found the way git
// finds it, for the one shape of repository that is plain to see: a ".git"
// directory that is a repository, nothing in the environment or in its
// configuration that moves the work tree, and nothing that would make git
// refuse it. Everything else is left to `git rev-parse --show-toplevel`.
#include <optional>
#include <string>

namespace quillmere::facts {

// What `git rev-parse --show-toplevel` prints when started in `dir`, or
// nullopt when only git can tell (then it may also fail).
std::optional<std::string> PlainTopLevel(const std::string& dir);

}  // namespace quillmere::facts

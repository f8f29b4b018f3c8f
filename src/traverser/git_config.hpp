#pragma once
// core.excludesFile read from git's configuration files themselves, for the
// shapes of configuration whose meaning is plain: no include, no value git
// would unquote or join, nothing in the environment that adds settings.
// Anything else is left to `git config`, which then gives the answer.
#include <optional>
#include <string>

namespace quillmere::traverser {

struct ConfiguredPath {
  bool set = false;   // the key appears in one of the files
  std::string value;  // the last value, with a leading "~/" expanded
};

// What `git config --path --get core.excludesFile` would say when started
// in `root` (whose git directory is `gitDir`, sharing `commonDir`), or
// nullopt when only git can tell.
std::optional<ConfiguredPath> ReadExcludesFileSetting(const std::string& root,
                                                      const std::string& gitDir,
                                                      const std::string& commonDir);

}  // namespace quillmere::traverser

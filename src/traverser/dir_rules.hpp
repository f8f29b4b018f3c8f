#pragma once
// The ignore rules as one directory's entries meet them: the walk decides
// each entry of a directory against the few patterns that can still decide
// there, found once per directory.
#include <string_view>
#include <vector>

#include "traverser/gitignore.hpp"
#include "traverser/pattern.hpp"

namespace quillmere::traverser {

// The patterns that can decide for the entries of one directory, last
// pattern first. A name pattern that already matches a segment of the
// directory's own path matches every entry alike, so that work is done once
// per directory; and once such a pattern is reached, nothing before it can
// decide any more.
class DirRules {
 public:
  // `rel` is the directory relative to the root ("." for the root); `git`
  // must outlive this.
  DirRules(const GitIgnore& git, std::string_view rel);

  // Whether the rules ignore the entry `name` of the directory.
  bool ignored(std::string_view name, bool isDir);

 private:
  struct Check {
    const Pattern* pattern;
    bool within;
  };
  std::vector<std::string_view> segs_;
  std::vector<Check> checks_;
};

}  // namespace quillmere::traverser

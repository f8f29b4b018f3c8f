/*
 * Goes through the patterns once per directory, last to first, keeping those that can still decide
 * there; the first kept one that matches settles an entry.
 */
#include "traverser/dir_rules.hpp"

#include "traverser/paths.hpp"

namespace quillmere::traverser {

DirRules::DirRules(const GitIgnore& git, std::string_view rel) : segs_(SplitRel(rel)) {
  auto patterns = git.patterns();
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    const Pattern* p = *it;
    if (!p->appliesBelow(segs_)) continue;
    bool within = !p->isAnchored() && p->nameMatchesWithin(segs_);
    checks_.push_back({p, within});
    if (within) break;
  }
  segs_.emplace_back();  // the slot for the entry's own name
}

bool DirRules::ignored(std::string_view name, bool isDir) {
  for (const auto& c : checks_) {
    bool match;
    if (c.within) {
      match = true;
    } else if (c.pattern->isAnchored()) {
      // Overwritten before each anchored match, so a name left by an earlier call is never read.
      segs_.back() = name;
      match = c.pattern->Match(segs_, isDir);
    } else {
      match = c.pattern->nameMatchesEntry(name, isDir);
    }
    // With `*.log` then `!keep.log`, keep.log meets the include first and stays.
    if (match) return !c.pattern->isInclude();
  }
  return false;
}

}  // namespace quillmere::traverser

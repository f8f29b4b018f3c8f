#pragma once
// A small git index of chosen entries, written for git commands that are
// about a few staged files: given it (GIT_INDEX_FILE), git does not read
// the repository's whole index, which in a big repository is most of what
// a commit hook costs.
#include <string>
#include <vector>

#include "traverser/git_index.hpp"

namespace quillmere::staging {

// Writes an index (version 2) of `entries`, in path order, with no stat
// data so that git compares their content, to `path`. Only SHA-1 object
// names. False when it could not be written.
bool WriteIndex(const std::string& path, const std::vector<traverser::IndexEntry>& entries);

}  // namespace quillmere::staging

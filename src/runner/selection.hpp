#pragma once
// Which files a run is about: every file below the working directory, the
// file arguments, the staged files, or the files changed since a ref.
#include <future>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "runner/run.hpp"
#include "staging/git.hpp"

namespace quillmere::runner {

struct FileSelection {
  enum class Source { Tree, Arguments, Staged, Since };
  Source source = Source::Tree;
  std::vector<std::string> files;           // absolute; empty for the tree
  std::vector<staging::StagedFile> staged;  // for the staged files
  std::string since;                        // the ref, and the merge base it gave
  std::string mergeBase;

  // A list that came out empty means there is nothing to check; only the
  // tree is never a list.
  bool NothingToCheck() const { return source != Source::Tree && files.empty(); }
  // One line on where the list came from, for --explain and the run.
  std::string Origin(const std::string& root, const std::string& cwd) const;
};

// The staged list of a root, read on a thread of its own while the run does
// other work; given to SelectFiles for that root.
using StagedList = std::future<Result<std::vector<staging::StagedFile>>>;
// Starts reading it when `request` is a commit-time run.
StagedList StartStagedList(const RunRequest& request, const std::string& root);

// With `early` (a valid StartStagedList for this root), the staged list is
// taken from it.
[[nodiscard]] Result<FileSelection> SelectFiles(const RunRequest& request, const std::string& root,
                                                const std::string& cwd,
                                                StagedList* early = nullptr);

}  // namespace quillmere::runner

/*
 * Decides which files a run looks at and can describe that choice in words. A ref to compare with
 * comes first, then the staged files, then the arguments; with none of these the list stays empty.
 * The staged list may be started early on another thread and is collected here, or fetched on the
 * spot if it was not.
 */
#include "runner/selection.hpp"

#include <fmt/format.h>

#include "base/fs.hpp"
#include "staging/git.hpp"
#include "traverser/paths.hpp"

namespace quillmere::runner {

namespace {

std::string countFiles(size_t n) { return fmt::format("{} file{}", n, n == 1 ? "" : "s"); }

}  // namespace

std::string FileSelection::Origin(const std::string& root, const std::string& cwd) const {
  switch (source) {
    case Source::Arguments:
      return countFiles(files.size()) + " named on the command line";
    case Source::Staged:
      return countFiles(files.size()) + " staged for commit";
    case Source::Since:
      // `substr` takes a shorter merge base whole, so the length needs no check.
      return fmt::format("{} changed since {} (merge base {})", countFiles(files.size()), since,
                         mergeBase.substr(0, 12));
    case Source::Tree:
      break;
  }
  // Only the tree gets here. From /r/web in a repository at /r the text is "every file below web";
  // at the root, or when no relative path can be formed, it names the whole repository.
  auto rel = traverser::Rel(root, cwd);
  return !rel || rel->empty() || *rel == "." ? "every file of the repository"
                                             : "every file below " + *rel;
}

StagedList StartStagedList(const RunRequest& request, const std::string& root) {
  // Only where SelectFiles will ask for it: --since with --file-scoped is a
  // usage error.
  if (!request.fileScoped || !request.since.empty() || root.empty()) return {};
  // `root` is copied because the thread may outlive the caller's string. Dropping the future
  // unread still waits for the listing to end.
  return std::async(std::launch::async, [root] { return staging::ListStagedFiles(root); });
}

Result<FileSelection> SelectFiles(const RunRequest& request, const std::string& root,
                                  const std::string& cwd, StagedList* early) {
  FileSelection s;
  if (!request.since.empty()) {
    if (request.fileScoped)
      return Fail("--since and --file-scoped cannot be used together", ErrorKind::Usage);
    if (!request.args.empty()) return Fail("--since takes no file arguments", ErrorKind::Usage);
    // Comes after both usage checks, so a contradictory request fails before the changed files are
    // listed.
    auto changed = TRY(staging::ListChangedSince(root, request.since));
    s.source = FileSelection::Source::Since;
    s.since = request.since;
    s.mergeBase = std::move(changed.mergeBase);
    for (const auto& name : changed.files) s.files.push_back(fs::Join(root, name));
    return s;
  }
  if (request.fileScoped) {
    s.source = FileSelection::Source::Staged;
    // `get` empties the future, so a list can be collected once; a null or empty `early` leads to
    // a direct call instead.
    s.staged = TRY_WRAP(early && early->valid() ? early->get() : staging::ListStagedFiles(root),
                        "failed to get staged files");
    // The full records stay in `s.staged` beside the paths, since a commit-time run hands them to
    // StagedRun::Begin.
    for (const auto& f : s.staged) s.files.push_back(fs::Join(root, f.path));
    return s;
  }
  if (!request.args.empty()) {
    // File arguments name files from the working directory, whatever
    // directory a tool later runs in; absolute, they are matched and cached
    // like listed files.
    s.source = FileSelection::Source::Arguments;
    s.files.reserve(request.args.size());
    for (const auto& a : request.args)
      s.files.push_back(fs::Clean(fs::IsAbs(a) ? a : fs::Join(cwd, a)));
  }
  // Without arguments the list is empty, which the planner takes as the whole tree.
  return s;
}

}  // namespace quillmere::runner

#pragma once
// What a file monitor's answer makes of the listing remembered with its
// clock: the files it names are looked at again (gone, changed, new, a new
// directory walked), the rest are taken as they were, and the result is
// the walk's (traverser::FindFilesFromPath from the root, with stats).
#include <deque>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "monitor/watchman.hpp"
#include "state/monitor_state.hpp"
#include "traverser/git_index.hpp"
#include "traverser/gitignore.hpp"
#include "traverser/walker.hpp"

namespace quillmere::monitor {

// A file's place in the walk's order: by directory ("." for the root), then
// by name.
std::pair<std::string_view, std::string_view> SplitRel(std::string_view rel);
bool WalkLess(std::string_view a, std::string_view b);

// Whether a path the monitor names is git's own directory or inside it,
// which shows nothing.
bool InGitDir(std::string_view rel);

// The submodules an index names, in its order.
std::vector<std::string> Gitlinks(const traverser::TrackedFiles& tracked);

class Update {
 public:
  // The listing in `st` is updated in place.
  Update(std::stop_token stop, const std::string& root, state::MonitorState& st);

  // Fails with the reason to walk instead.
  Status Apply(const Changes& ch);

  // After Apply, when git's index changed and nothing else that decides
  // what git shows: tracked files that are there are listed, files no
  // longer tracked are judged by the ignore rules again. Fails with the
  // reason to walk instead (the submodules changed).
  Status FollowIndex();

  bool changed() const { return changed_; }

  // The listing as the walk gives it; with `remember`, also kept for Kept.
  // `paths` as BuildListing takes them.
  traverser::WalkResult Result(bool remember, std::vector<std::string> paths = {});
  // The files of the last Result, for remembering; they view this update.
  const std::vector<state::MonitorFile>& Kept() const { return kept_; }

 private:
  std::optional<size_t> find(std::string_view rel) const;

  // The listed files in `dir` and below it, by index: those whose directory
  // is `dir`, then those whose directory starts with "dir/" (a range of the
  // order each).
  template <typename Fn>
  void forBelow(std::string_view dir, Fn fn) {
    auto dirOf = [](const state::MonitorFile& f) { return SplitRel(f.rel).first; };
    auto from = [&](std::string_view d) {
      return static_cast<size_t>(
          std::lower_bound(
              files_.begin(), files_.end(), d,
              [&](const state::MonitorFile& f, std::string_view k) { return dirOf(f) < k; }) -
          files_.begin());
    };
    std::string slash = std::string(dir) + "/";
    for (size_t i = from(dir); i < files_.size() && dirOf(files_[i]) == dir; ++i) fn(i);
    for (size_t i = from(slash); i < files_.size() && dirOf(files_[i]).rfind(slash, 0) == 0; ++i)
      fn(i);
  }

  void removeBelow(std::string_view dir);

  bool hasBelow(std::string_view dir);

  const traverser::TrackedFiles& tracked();

  bool isTracked(std::string_view rel);

  // The rules in force in directory `dirRel` ("." for the root).
  const traverser::GitIgnore& rulesIn(std::string_view dirRel);

  // Whether git leaves `rel` out for its own name or a directory above it:
  // ignored, inside a submodule or inside a nested repository.
  bool leftOut(std::string_view rel, bool isDir);

  Status consider(std::string_view rel, const struct stat& sb);

  // The tracked files below `dir` that are there and not listed yet.
  void addTrackedBelow(const std::string& dir);

  // A directory that appeared whole (made, or moved in): the monitor names
  // it but not always what it holds, so it is walked.
  Status walkNewDirs(std::vector<std::string> dirs);

  std::stop_token stop_;
  const std::string& root_;
  const state::MonitorState& st_;
  std::vector<state::MonitorFile>& files_;  // the remembered listing, in the walk's order
  std::vector<uint8_t> gone_;               // per entry of files_: no longer listed
  std::vector<state::MonitorFile> added_;
  std::vector<state::MonitorFile> kept_;
  std::deque<std::string> own_;  // paths of added files
  std::optional<traverser::TrackedFiles> tracked_;
  bool trackedRead_ = false;
  std::map<std::string, traverser::GitIgnore> rules_;
  std::string globalExcludes_;
  bool changed_ = false;
};

}  // namespace quillmere::monitor

#include "monitor/update.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "monitor/build_listing.hpp"
#include "traverser/git_dir.hpp"

namespace quillmere::monitor {

namespace {

// More changes than this are cheaper to walk than to look at one by one.
constexpr size_t kMostChanges = 2000;
constexpr size_t kMostNewDirs = 16;

using state::FileStamp;
using state::MonitorFile;
using state::MonitorState;

std::optional<FileStamp> regularStamp(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return state::StampOf(st);
}

}  // namespace

bool InGitDir(std::string_view rel) { return rel == ".git" || rel.rfind(".git/", 0) == 0; }

std::pair<std::string_view, std::string_view> SplitRel(std::string_view rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {".", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

bool WalkLess(std::string_view a, std::string_view b) { return SplitRel(a) < SplitRel(b); }

std::vector<std::string> Gitlinks(const traverser::TrackedFiles& tracked) {
  std::vector<std::string> out;
  for (const auto& e : tracked.entries())
    if (e.gitlink) out.emplace_back(e.path);
  return out;
}

Update::Update(std::stop_token stop, const std::string& root, MonitorState& st)
    : stop_(std::move(stop)), root_(root), st_(st), files_(st.files), gone_(files_.size(), 0) {}

Status Update::Apply(const Changes& ch) {
  if (ch.files.size() > kMostChanges) return Fail("too many changes");
  std::vector<std::string> newDirs;
  for (const auto& c : ch.files) {
    std::string_view name = c.name;
    if (InGitDir(name)) continue;
    if (fs::Base(name) == ".gitignore") return Fail("an ignore file changed: " + c.name);
    // Inside a nested repository's own directory: nothing git shows.
    if (name.find("/.git/") != std::string_view::npos) continue;
    if (name.size() > 5 && name.substr(name.size() - 5) == "/.git") {
      // A directory that became a repository of its own shows nothing
      // any more; one that stopped being one is walked.
      if (!c.exists) return Fail("a nested repository went away: " + c.name);
      removeBelow(name.substr(0, name.size() - 5));
      continue;
    }
    struct stat sb {};
    // As it is now: what happened after the answer is in the next one.
    bool present = ::lstat(fs::Join(root_, name).c_str(), &sb) == 0;
    bool isDir = present && S_ISDIR(sb.st_mode);
    auto at = find(name);
    if (at) {
      // A listed file: gone, turned into a directory, or changed.
      if (!present || isDir) {
        gone_[*at] = 1;
        changed_ = true;
      } else {
        auto stamp = regularStamp(sb);
        files_[*at].hasStamp = stamp.has_value();
        files_[*at].stamp = stamp.value_or(FileStamp{});
      }
    }
    if (!present) {
      removeBelow(name);  // a directory that went, with what it held
      continue;
    }
    if (isDir) {
      newDirs.emplace_back(name);
    } else if (!at) {
      TRY(consider(name, sb));
    }
  }
  TRY(walkNewDirs(std::move(newDirs)));
  return Ok();
}

Status Update::FollowIndex() {
  const auto& entries = tracked().entries();
  // With nothing read, every listed file would look untracked.
  if (!trackedRead_) return Fail("git's index could not be read");
  {
    size_t n = 0;
    for (const auto& e : entries) {
      if (!e.gitlink) continue;
      if (n >= st_.gitlinks.size() || st_.gitlinks[n] != e.path)
        return Fail("the submodules changed");
      ++n;
    }
    if (n != st_.gitlinks.size()) return Fail("the submodules changed");
  }
  // The listing's directories, each a range of it in name order. The
  // index names a directory's files in that order too, between those of
  // other directories, so each range keeps a cursor that only moves on.
  struct Run {
    std::string_view dir;
    size_t at, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < files_.size(); ++i) {
    std::string_view dir = SplitRel(files_[i].rel).first;
    if (runs.empty() || runs.back().dir != dir) runs.push_back({dir, i, i});
    runs.back().end = i + 1;
  }
  std::sort(added_.begin(), added_.end(),
            [](const MonitorFile& a, const MonitorFile& b) { return WalkLess(a.rel, b.rel); });
  auto isAdded = [&](std::string_view rel) {
    auto it = std::lower_bound(
        added_.begin(), added_.end(), rel,
        [](const MonitorFile& f, std::string_view k) { return WalkLess(f.rel, k); });
    return it != added_.end() && it->rel == rel;
  };
  std::vector<uint8_t> isTracked(files_.size(), 0);
  std::vector<MonitorFile> found;
  Run* run = nullptr;
  for (const auto& e : entries) {
    if (e.gitlink) continue;
    auto [dir, name] = SplitRel(e.path);
    if (!run || run->dir != dir) {
      auto it = std::lower_bound(runs.begin(), runs.end(), dir,
                                 [](const Run& r, std::string_view k) { return r.dir < k; });
      run = it != runs.end() && it->dir == dir ? &*it : nullptr;
    }
    if (run) {
      while (run->at < run->end && SplitRel(files_[run->at].rel).second < name) ++run->at;
      if (run->at < run->end && SplitRel(files_[run->at].rel).second == name) {
        // One that Apply found gone stays so.
        isTracked[run->at] = 1;
        continue;
      }
    }
    // Tracked and not listed: newly added though ignored, or not there.
    if (isAdded(e.path)) continue;
    struct stat sb {};
    if (::lstat(fs::Join(root_, e.path).c_str(), &sb) != 0 || S_ISDIR(sb.st_mode)) continue;
    auto stamp = regularStamp(sb);
    own_.emplace_back(e.path);
    found.push_back({own_.back(), stamp.has_value(), stamp.value_or(FileStamp{})});
  }
  if (!found.empty()) changed_ = true;
  added_.insert(added_.end(), found.begin(), found.end());
  // Listed and not tracked: the rules are as before, so only one that was
  // tracked until now can be ignored; which those are is not kept, so all
  // are judged, up to a bound.
  std::vector<size_t> untracked;
  for (size_t i = 0; i < files_.size(); ++i)
    if (!isTracked[i] && !gone_[i]) untracked.push_back(i);
  if (untracked.size() > kMostChanges) return Fail("too many untracked files to judge again");
  for (size_t i : untracked) {
    if (!leftOut(files_[i].rel, false)) continue;
    gone_[i] = 1;
    changed_ = true;
  }
  return Ok();
}

traverser::WalkResult Update::Result(bool remember, std::vector<std::string> paths) {
  std::sort(added_.begin(), added_.end(),
            [](const MonitorFile& a, const MonitorFile& b) { return WalkLess(a.rel, b.rel); });
  // The remembered files and the new ones, merged in the walk's order; a
  // file found again by a new directory's walk is taken once. With
  // neither new nor dropped files that is the remembered listing itself.
  std::vector<const MonitorFile*> order;
  const bool same = added_.empty() && std::find(gone_.begin(), gone_.end(), 1) == gone_.end();
  if (!same) {
    order.reserve(files_.size() + added_.size());
    auto take = [&](const MonitorFile& f) {
      if (order.empty() || order.back()->rel != f.rel) order.push_back(&f);
    };
    size_t j = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
      if (gone_[i]) continue;
      while (j < added_.size() && WalkLess(added_[j].rel, files_[i].rel)) take(added_[j++]);
      take(files_[i]);
    }
    while (j < added_.size()) take(added_[j++]);
  }
  const size_t count = same ? files_.size() : order.size();
  auto at = [&](size_t i) -> const MonitorFile& { return same ? files_[i] : *order[i]; };

  constexpr size_t kPiece = state::MonitorRecords::kRecordPiece;
  auto out = BuildListing(
      root_, count, (count + kPiece - 1) / kPiece,
      [&](size_t p, std::vector<MonitorFile>& files) {
        for (size_t i = p * kPiece; i < std::min(count, (p + 1) * kPiece); ++i)
          files.push_back(at(i));
        return p * kPiece;
      },
      std::move(paths));
  kept_.clear();
  if (remember) {
    kept_.reserve(count);
    for (size_t i = 0; i < count; ++i) kept_.push_back(at(i));
  }
  return out;
}

std::optional<size_t> Update::find(std::string_view rel) const {
  auto it =
      std::lower_bound(files_.begin(), files_.end(), rel,
                       [](const MonitorFile& f, std::string_view k) { return WalkLess(f.rel, k); });
  if (it == files_.end() || it->rel != rel) return std::nullopt;
  return static_cast<size_t>(it - files_.begin());
}

void Update::removeBelow(std::string_view dir) {
  forBelow(dir, [&](size_t i) {
    if (!gone_[i]) changed_ = true;
    gone_[i] = 1;
  });
}

bool Update::hasBelow(std::string_view dir) {
  bool any = false;
  forBelow(dir, [&](size_t i) { any = any || !gone_[i]; });
  return any;
}

const traverser::TrackedFiles& Update::tracked() {
  if (!tracked_) {
    auto g = traverser::FindGitDirFiles(root_);
    auto read = traverser::ReadTrackedFiles(root_, g.index);
    trackedRead_ = read.has_value();
    tracked_ = read ? std::move(*read) : traverser::TrackedFiles();
  }
  return *tracked_;
}

bool Update::isTracked(std::string_view rel) {
  const auto& e = tracked().entries();
  auto it = std::lower_bound(
      e.begin(), e.end(), rel,
      [](const traverser::TrackedFiles::Entry& x, std::string_view k) { return x.path < k; });
  return it != e.end() && it->path == rel && !it->gitlink;
}

const traverser::GitIgnore& Update::rulesIn(std::string_view dirRel) {
  std::string key(dirRel);
  auto it = rules_.find(key);
  if (it != rules_.end()) return it->second;
  auto g = traverser::NewGitIgnore(root_);
  if (globalExcludes_.empty()) globalExcludes_ = st_.rules.size() > 2 ? st_.rules[2].path : "-";
  auto add = [&](const std::string& p) {
    if (p.empty() || p == "-") return;
    if (auto content = fs::ReadFile(p)) g.AddRootExcludeFile(p, std::move(*content));
  };
  add(globalExcludes_);
  add(st_.rules.size() > 1 ? st_.rules[1].path : "");
  (void)g.CollectRules(stop_, key == "." ? root_ : fs::Join(root_, key));
  (void)g.Compile();
  return rules_.emplace(key, std::move(g)).first->second;
}

bool Update::leftOut(std::string_view rel, bool isDir) {
  if (tracked().InsideGitlink(rel)) return true;
  const auto& rules = rulesIn(SplitRel(rel).first);
  for (size_t slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1)) {
    std::string_view above = rel.substr(0, slash);
    struct stat sb {};
    if (::lstat(fs::Join(fs::Join(root_, above), ".git").c_str(), &sb) == 0) return true;
    if (rules.IsIgnored(above, true)) return true;
  }
  return rules.IsIgnored(rel, isDir);
}

Status Update::consider(std::string_view rel, const struct stat& sb) {
  if (!isTracked(rel) && leftOut(rel, false)) return Ok();
  auto stamp = regularStamp(sb);
  own_.emplace_back(rel);
  added_.push_back({own_.back(), stamp.has_value(), stamp.value_or(FileStamp{})});
  changed_ = true;
  return Ok();
}

void Update::addTrackedBelow(const std::string& dir) {
  const auto& e = tracked().entries();
  std::string prefix = dir + "/";
  auto it = std::lower_bound(
      e.begin(), e.end(), std::string_view(prefix),
      [](const traverser::TrackedFiles::Entry& x, std::string_view k) { return x.path < k; });
  for (; it != e.end() && it->path.rfind(prefix, 0) == 0; ++it) {
    if (it->gitlink) continue;
    if (auto at = find(it->path); at && !gone_[*at]) continue;
    struct stat sb {};
    if (::lstat(fs::Join(root_, it->path).c_str(), &sb) != 0 || S_ISDIR(sb.st_mode)) continue;
    (void)consider(it->path, sb);
  }
}

Status Update::walkNewDirs(std::vector<std::string> dirs) {
  std::sort(dirs.begin(), dirs.end());
  std::vector<std::string> top;
  for (auto& d : dirs)
    if (top.empty() || (d != top.back() && d.rfind(top.back() + "/", 0) != 0))
      top.push_back(std::move(d));
  std::vector<std::string> walk;
  for (const auto& d : top) {
    // One that held listed files before: what changed in it is named.
    if (hasBelow(d)) continue;
    struct stat sb {};
    if (::lstat(fs::Join(fs::Join(root_, d), ".git").c_str(), &sb) == 0) continue;
    if (leftOut(d, true)) {
      // What git tracks there it still shows.
      addTrackedBelow(d);
      continue;
    }
    walk.push_back(d);
  }
  if (walk.size() > kMostNewDirs) return Fail("too many new directories");
  for (const auto& d : walk) {
    auto sub = traverser::FindFilesFromPath(stop_, root_, fs::Join(root_, d), true);
    if (!sub.ok() || !sub.stats) return Fail("walking a new directory " + d + " failed");
    for (auto& f : sub.files) {
      std::string_view rel = std::string_view(f).substr(root_.size() + 1);
      auto [dir, name] = SplitRel(rel);
      const auto* s = sub.stats->Find(dir, name);
      own_.emplace_back(rel);
      MonitorFile m{own_.back(), s != nullptr, {}};
      if (s) m.stamp = *s;
      added_.push_back(m);
      changed_ = true;
    }
  }
  return Ok();
}

}  // namespace quillmere::monitor

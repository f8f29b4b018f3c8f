#include "monitor/listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "monitor/watchman.hpp"
#include "state/monitor_state.hpp"
#include "state/store.hpp"
#include "traverser/git_dir.hpp"
#include "traverser/git_index.hpp"
#include "traverser/gitignore.hpp"

namespace quillmere::monitor {

namespace {

constexpr int kAnswerTimeoutMs = 3000;
// More changes than this are cheaper to walk than to look at one by one.
constexpr size_t kMostChanges = 2000;
constexpr size_t kMostNewDirs = 16;
// Past this many changes since the remembered clock, a run remembers its
// listing again so that later answers stay short.
constexpr size_t kRememberAfter = 256;

using state::FileStamp;
using state::MonitorFile;
using state::MonitorState;

const logger::Logger& log() { return logger::Runner(); }

// A file's place in the walk's order: by directory ("." for the root), then
// by name.
std::pair<std::string_view, std::string_view> splitRel(std::string_view rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {".", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}
bool walkLess(std::string_view a, std::string_view b) { return splitRel(a) < splitRel(b); }

// The files whose stamps decide, besides the .gitignore files, what git
// shows: the index, the exclude files and git's configuration files (which
// name core.excludesFile). `globalExcludes` is the one the last walk used.
std::vector<std::string> ruleFiles(const traverser::GitDirFiles& g,
                                   const std::string& globalExcludes) {
  std::vector<std::string> out{g.index, g.infoExclude, globalExcludes};
  if (!g.infoExclude.empty()) out.push_back(fs::Join(fs::Dir(fs::Dir(g.infoExclude)), "config"));
  std::string home = env::Get("HOME"), xdg = env::Get("XDG_CONFIG_HOME");
  if (!home.empty()) out.push_back(fs::Join(home, ".gitconfig"));
  if (!xdg.empty() || !home.empty())
    out.push_back(fs::Join(xdg.empty() ? fs::Join(home, ".config") : xdg, "git/config"));
  out.emplace_back("/etc/gitconfig");
  for (const char* var : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
    if (auto p = env::Get(var); !p.empty()) out.push_back(p);
  return out;
}

std::optional<FileStamp> regularStamp(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return state::StampOf(st);
}

// The walk from the root, with stats, remembered with a clock taken before
// it so that the next run can ask what changed since.
traverser::WalkResult walkAndRemember(std::stop_token stop, const std::string& root,
                                      const std::string& file, Watchman& w, const Watch& watch,
                                      const std::string& socket, std::string_view why) {
  log().Debug("file monitor: walking the tree", {{"reason", std::string(why)}});
  auto clock = Clock(w, watch);
  MonitorState st;
  if (clock) {
    st.clock = *clock;
    st.socket = socket;
    st.watchRoot = watch.root;
    st.relativeRoot = watch.relative;
    auto g = traverser::FindGitDirFiles(root);
    for (const auto& p : ruleFiles(g, traverser::GlobalExcludesFile(stop, root)))
      st.rules.push_back(state::StampRuleFile(p));
  }
  auto walk = traverser::FindFilesFromPath(stop, root, root, true);
  if (!clock || !walk.ok() || !walk.stats || stop.stop_requested()) return walk;
  st.files.reserve(walk.files.size());
  for (const auto& f : walk.files) {
    std::string_view rel = std::string_view(f).substr(root.size() + 1);
    auto [dir, name] = splitRel(rel);
    MonitorFile m{rel, false, {}};
    if (const auto* s = walk.stats->Find(dir, name)) {
      m.hasStamp = true;
      m.stamp = {s->size, s->mtimeNs, s->ctimeNs, s->inode, s->device};
    }
    st.files.push_back(m);
  }
  if (auto saved = state::WriteMonitorState(file, st); !saved)
    log().Debug("file monitor: state not saved", {{"error", saved.error().message()}});
  return walk;
}

// What the monitor's answer makes of the remembered listing.
class Update {
 public:
  // The listing in `st` is updated in place.
  Update(std::stop_token stop, const std::string& root, MonitorState& st)
      : stop_(std::move(stop)), root_(root), st_(st), files_(st.files), gone_(files_.size(), 0) {}

  // Fails with the reason to walk instead.
  Status Apply(const Changes& ch) {
    if (ch.files.size() > kMostChanges) return Fail("too many changes");
    std::vector<std::string> newDirs;
    for (const auto& c : ch.files) {
      std::string_view name = c.name;
      if (name == ".git" || name.rfind(".git/", 0) == 0) continue;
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
      bool present = c.exists && ::lstat(fs::Join(root_, name).c_str(), &sb) == 0;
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
        if (c.dir) removeBelow(name);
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

  bool changed() const { return changed_; }

  // The listing as the walk gives it; with `remember`, also kept for Kept.
  traverser::WalkResult Result(bool remember) {
    std::sort(added_.begin(), added_.end(),
              [](const MonitorFile& a, const MonitorFile& b) { return walkLess(a.rel, b.rel); });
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
        while (j < added_.size() && walkLess(added_[j].rel, files_[i].rel)) take(added_[j++]);
        take(files_[i]);
      }
      while (j < added_.size()) take(added_[j++]);
    }
    const size_t count = same ? files_.size() : order.size();
    auto at = [&](size_t i) -> const MonitorFile& { return same ? files_[i] : *order[i]; };

    traverser::WalkResult out;
    out.files.resize(count);
    auto stats = std::make_shared<traverser::FileStats>();
    // The paths are made on the cores, the stats beside them.
    std::jthread statsBuilder([&] {
      std::string_view lastDir = "\n";
      for (size_t i = 0; i < count; ++i) {
        const MonitorFile& f = at(i);
        auto [dir, name] = splitRel(f.rel);
        if (dir != lastDir) {
          stats->AddDir(std::string(dir));
          lastDir = dir;
        }
        if (f.hasStamp)
          stats->Add(name, {f.stamp.size, f.stamp.mtimeNs, f.stamp.ctimeNs, f.stamp.inode,
                            f.stamp.device});
      }
    });
    ParallelSlices(count, traverser::DefaultWalkWorkers(), 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        std::string& path = out.files[i];
        path.reserve(root_.size() + 1 + at(i).rel.size());
        path.append(root_).push_back('/');
        path.append(at(i).rel);
      }
    });
    kept_.clear();
    if (remember) {
      kept_.reserve(count);
      for (size_t i = 0; i < count; ++i) kept_.push_back(at(i));
    }
    statsBuilder.join();
    out.stats = std::move(stats);
    return out;
  }
  // The files of the last Result, for remembering; they view this update.
  const std::vector<MonitorFile>& Kept() const { return kept_; }

 private:
  std::optional<size_t> find(std::string_view rel) const {
    auto it = std::lower_bound(
        files_.begin(), files_.end(), rel,
        [](const MonitorFile& f, std::string_view k) { return walkLess(f.rel, k); });
    if (it == files_.end() || it->rel != rel) return std::nullopt;
    return static_cast<size_t>(it - files_.begin());
  }

  // The listed files in `dir` and below it, by index: those whose directory
  // is `dir`, then those whose directory starts with "dir/" (a range of the
  // order each).
  template <typename Fn>
  void forBelow(std::string_view dir, Fn fn) {
    auto dirOf = [](const MonitorFile& f) { return splitRel(f.rel).first; };
    auto from = [&](std::string_view d) {
      return static_cast<size_t>(
          std::lower_bound(files_.begin(), files_.end(), d,
                           [&](const MonitorFile& f, std::string_view k) { return dirOf(f) < k; }) -
          files_.begin());
    };
    std::string slash = std::string(dir) + "/";
    for (size_t i = from(dir); i < files_.size() && dirOf(files_[i]) == dir; ++i) fn(i);
    for (size_t i = from(slash); i < files_.size() && dirOf(files_[i]).rfind(slash, 0) == 0; ++i)
      fn(i);
  }

  void removeBelow(std::string_view dir) {
    forBelow(dir, [&](size_t i) {
      if (!gone_[i]) changed_ = true;
      gone_[i] = 1;
    });
  }

  bool hasBelow(std::string_view dir) {
    bool any = false;
    forBelow(dir, [&](size_t i) { any = any || !gone_[i]; });
    return any;
  }

  const traverser::TrackedFiles& tracked() {
    if (!tracked_) {
      auto g = traverser::FindGitDirFiles(root_);
      auto read = traverser::ReadTrackedFiles(root_, g.index);
      tracked_ = read ? std::move(*read) : traverser::TrackedFiles();
    }
    return *tracked_;
  }

  bool isTracked(std::string_view rel) {
    const auto& e = tracked().entries();
    auto it = std::lower_bound(
        e.begin(), e.end(), rel,
        [](const traverser::TrackedFiles::Entry& x, std::string_view k) { return x.path < k; });
    return it != e.end() && it->path == rel && !it->gitlink;
  }

  // The rules in force in directory `dirRel` ("." for the root).
  const traverser::GitIgnore& rulesIn(std::string_view dirRel) {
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

  // Whether git leaves `rel` out for its own name or a directory above it:
  // ignored, inside a submodule or inside a nested repository.
  bool leftOut(std::string_view rel, bool isDir) {
    if (tracked().InsideGitlink(rel)) return true;
    const auto& rules = rulesIn(splitRel(rel).first);
    for (size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
      std::string_view above = rel.substr(0, slash);
      struct stat sb {};
      if (::lstat(fs::Join(fs::Join(root_, above), ".git").c_str(), &sb) == 0) return true;
      if (rules.IsIgnored(above, true)) return true;
    }
    return rules.IsIgnored(rel, isDir);
  }

  Status consider(std::string_view rel, const struct stat& sb) {
    if (!isTracked(rel) && leftOut(rel, false)) return Ok();
    auto stamp = regularStamp(sb);
    own_.emplace_back(rel);
    added_.push_back({own_.back(), stamp.has_value(), stamp.value_or(FileStamp{})});
    changed_ = true;
    return Ok();
  }

  // The tracked files below `dir` that are there and not listed yet.
  void addTrackedBelow(const std::string& dir) {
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

  // A directory that appeared whole (made, or moved in): the monitor names
  // it but not always what it holds, so it is walked.
  Status walkNewDirs(std::vector<std::string> dirs) {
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
        auto [dir, name] = splitRel(rel);
        const auto* s = sub.stats->Find(dir, name);
        own_.emplace_back(rel);
        MonitorFile m{own_.back(), s != nullptr, {}};
        if (s) m.stamp = {s->size, s->mtimeNs, s->ctimeNs, s->inode, s->device};
        added_.push_back(m);
        changed_ = true;
      }
    }
    return Ok();
  }

  std::stop_token stop_;
  const std::string& root_;
  const MonitorState& st_;
  std::vector<MonitorFile>& files_;  // the remembered listing, in the walk's order
  std::vector<uint8_t> gone_;        // per entry of files_: no longer listed
  std::vector<MonitorFile> added_;
  std::vector<MonitorFile> kept_;
  std::deque<std::string> own_;  // paths of added files
  std::optional<traverser::TrackedFiles> tracked_;
  std::map<std::string, traverser::GitIgnore> rules_;
  std::string globalExcludes_;
  bool changed_ = false;
};

}  // namespace

traverser::WalkResult ListFiles(std::stop_token stop, const std::string& root,
                                const std::string& cacheDir, const Options& options,
                                const std::function<void(bool stats)>& decided, Source* source) {
  Source ignored;
  Source& from = source ? *source : ignored;
  from = Source::Plain;
  bool told = false;
  auto tell = [&](bool stats) {
    if (!told) decided(stats);
    told = true;
  };
  auto plain = [&](const std::string& why) {
    log().Debug("file monitor not used", {{"reason", why}});
    tell(options.statsWithoutMonitor);
    return traverser::FindFilesFromPath(stop, root, root, options.statsWithoutMonitor);
  };
  const std::string file = state::ProjectFile(cacheDir, root, state::kMonitorExt);
  fs::FileBytes bytes;
  auto st = state::ReadMonitorState(file, bytes);

  // The socket: the one named in the environment, else the one that
  // answered last time, else watchman's default. Asking the watchman
  // program would cost a process in every run where no server runs.
  std::string socket = SocketFromEnvironment();
  const bool fromEnv = !socket.empty();
  if (!fromEnv && st) socket = st->socket;
  auto conn = Watchman::Connect(socket, kAnswerTimeoutMs);
  if (!conn && !fromEnv && socket != DefaultSocket()) {
    socket = DefaultSocket();
    conn = Watchman::Connect(socket, kAnswerTimeoutMs);
  }
  if (!conn && options.mayWatch) {
    if (auto started = StartWatching(stop, root); started) {
      if (!fromEnv)
        if (auto asked = AskSocketName(stop)) socket = *asked;
      conn = Watchman::Connect(socket, kAnswerTimeoutMs);
    } else {
      log().Debug("file monitor: could not start watching", {{"error", started.error().message()}});
    }
  }
  if (!conn) return plain(conn.error().message());
  auto watch = FindWatch(*conn, root, options.mayWatch);
  if (!watch) return plain(watch.error().message());
  tell(true);

  auto walk = [&](std::string_view why) {
    from = Source::Walk;
    return walkAndRemember(stop, root, file, *conn, *watch, socket, why);
  };
  if (!st) return walk("no clock from an earlier run");
  if (st->watchRoot != watch->root || st->relativeRoot != watch->relative)
    return walk("another watch covers the root");
  auto ch = Since(*conn, *watch, st->clock);
  if (!ch) return walk(ch.error().message());
  if (ch->freshInstance) return walk("the monitor started afresh");
  // The rule files, by stamp, and the list of them, which follows the
  // environment (GIT_INDEX_FILE, HOME and the like).
  auto g = traverser::FindGitDirFiles(root);
  auto paths = ruleFiles(g, st->rules.size() > 2 ? st->rules[2].path : std::string());
  if (paths.size() != st->rules.size()) return walk("git's rule files moved");
  for (size_t i = 0; i < paths.size(); ++i)
    if (!(state::StampRuleFile(paths[i]) == st->rules[i]))
      return walk("a rule file changed: " + paths[i]);

  Update update(stop, root, *st);
  if (auto applied = update.Apply(*ch); !applied) return walk(applied.error().message());
  const bool remember = update.changed() || ch->files.size() > kRememberAfter;
  auto out = update.Result(remember);
  from = Source::Monitor;
  log().Debug("files from the file monitor",
              {{"changes", ch->files.size()}, {"files", out.files.size()}});
  if (remember) {
    MonitorState next = *st;
    next.clock = ch->clock;
    next.socket = socket;
    next.files = update.Kept();
    if (auto saved = state::WriteMonitorState(file, next); !saved)
      log().Debug("file monitor: state not saved", {{"error", saved.error().message()}});
  } else if (!fromEnv && socket != st->socket) {
    MonitorState next = *st;
    next.socket = socket;
    (void)state::WriteMonitorState(file, next);
  }
  return out;
}

}  // namespace quillmere::monitor

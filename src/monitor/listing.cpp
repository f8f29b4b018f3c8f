#include "monitor/listing.hpp"

#include <sys/stat.h>

#include <future>
#include <optional>

#include "base/fs.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "monitor/build_listing.hpp"
#include "monitor/update.hpp"
#include "monitor/watchman.hpp"
#include "state/monitor_state.hpp"
#include "state/store.hpp"
#include "traverser/git_dir.hpp"

namespace quillmere::monitor {

namespace {

constexpr int kAnswerTimeoutMs = 3000;
// Past this many changes since the remembered clock, a run remembers its
// listing again so that later answers stay short.
constexpr size_t kRememberAfter = 256;
// Changed files that a run where nothing else changed takes straight into
// the remembered listing.
constexpr size_t kMostRestamped = 32;

using state::FileStamp;
using state::MonitorFile;
using state::MonitorState;

const logger::Logger& log() { return logger::Runner(); }

// The files whose stamps decide, besides the .gitignore files, what git
// shows: the index, the exclude files and git's configuration files (which
// name core.excludesFile). `globalExcludes` is the one the last walk used.
std::vector<std::string> ruleFiles(const traverser::GitDirFiles& g,
                                   const std::string& globalExcludes) {
  std::vector<std::string> out{g.index, g.infoExclude, globalExcludes};
  if (!g.commonDir.empty()) out.push_back(fs::Join(g.commonDir, "config"));
  std::string home = env::Get("HOME"), xdg = env::Get("XDG_CONFIG_HOME");
  if (!home.empty()) out.push_back(fs::Join(home, ".gitconfig"));
  if (!xdg.empty() || !home.empty())
    out.push_back(fs::Join(xdg.empty() ? fs::Join(home, ".config") : xdg, "git/config"));
  out.emplace_back("/etc/gitconfig");
  for (const char* var : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"})
    if (auto p = env::Get(var); !p.empty()) out.push_back(p);
  return out;
}

traverser::WalkResult walkTree(std::stop_token stop, const std::string& root,
                               const Options& options, bool stats) {
  return options.walk ? options.walk(stats) : traverser::FindFilesFromPath(stop, root, root, stats);
}

// The walk from the root, with stats, remembered with a clock taken before
// it so that the next run can ask what changed since.
traverser::WalkResult walkAndRemember(std::stop_token stop, const std::string& root,
                                      const std::string& file, Watchman& w, const Watch& watch,
                                      const std::string& socket, std::string_view why,
                                      const Options& options) {
  log().Debug("file monitor: walking the tree", {{"reason", std::string(why)}});
  auto clock = Clock(w, watch);
  bool keep = clock.has_value();
  MonitorState st;
  if (keep) {
    st.clock = *clock;
    st.socket = socket;
    st.watchRoot = watch.root;
    st.relativeRoot = watch.relative;
    auto g = traverser::FindGitDirFiles(root);
    for (const auto& p : ruleFiles(g, traverser::GlobalExcludesFile(stop, root, g)))
      st.rules.push_back(state::StampRuleFile(p));
    // Read after the index's stamp and before the walk: an index that
    // changes in between has another stamp and is compared next time.
    auto tracked = traverser::ReadTrackedFiles(root, g.index);
    if (tracked)
      st.gitlinks = Gitlinks(*tracked);
    else
      keep = false;
  }
  auto walk = walkTree(stop, root, options, true);
  if (!keep || !walk.ok() || !walk.stats || stop.stop_requested()) return walk;
  st.files.reserve(walk.files.size());
  for (const auto& f : walk.files) {
    std::string_view rel = std::string_view(f).substr(root.size() + 1);
    auto [dir, name] = SplitRel(rel);
    MonitorFile m{rel, false, {}};
    if (const auto* s = walk.stats->Find(dir, name)) {
      m.hasStamp = true;
      m.stamp = *s;
    }
    st.files.push_back(m);
  }
  if (auto saved = state::WriteMonitorState(file, st); !saved)
    log().Debug("file monitor: state not saved", {{"error", saved.error().message()}});
  return walk;
}

// What the monitor named, when it is nothing but git's own directory and a
// few listed files that are still there and no directories: those files as
// they are now. Anything else is left to an Update.
std::optional<std::vector<Restamp>> onlyRestamped(const std::string& root,
                                                  const state::MonitorRecords& records,
                                                  const Changes& ch) {
  std::vector<Restamp> out;
  if (ch.files.size() > kRememberAfter) return std::nullopt;
  for (const auto& c : ch.files) {
    if (InGitDir(c.name)) continue;
    // Each is looked for in a piece of the records: past a few, an update
    // of the decoded listing costs less.
    if (out.size() >= kMostRestamped || fs::Base(c.name) == ".gitignore" ||
        c.name.find("/.git") != std::string::npos)
      return std::nullopt;
    struct stat sb {};
    if (::lstat(fs::Join(root, c.name).c_str(), &sb) != 0 || S_ISDIR(sb.st_mode))
      return std::nullopt;
    auto found = FindListed(records, c.name);
    if (!found) return std::nullopt;
    found->file.hasStamp = S_ISREG(sb.st_mode);
    found->file.stamp = found->file.hasStamp ? state::StampOf(sb) : FileStamp{};
    out.push_back(*found);
  }
  return out;
}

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
    return walkTree(stop, root, options, options.statsWithoutMonitor);
  };
  const std::string file = state::ProjectFile(cacheDir, root, state::kMonitorExt);
  // The head comes first, so that the monitor is reached and asked while
  // the listing is read and checked beside.
  uint64_t listed = 0;
  const auto head = state::PeekMonitorHead(file, &listed);
  fs::FileBytes bytes;
  std::future<std::optional<MonitorState>> reading;
  if (head)
    reading = std::async(std::launch::async,
                         [&file, &bytes] { return state::ReadMonitorState(file, bytes, false); });

  // The socket: the one named in the environment, else the one that
  // answered last time, else watchman's default. Asking the watchman
  // program would cost a process in every run where no server runs.
  std::string socket = SocketFromEnvironment();
  const bool fromEnv = !socket.empty();
  if (!fromEnv && head) socket = head->socket;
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
    return walkAndRemember(stop, root, file, *conn, *watch, socket, why, options);
  };
  if (!head) return walk("no clock from an earlier run");
  if (head->watchRoot != watch->root || head->relativeRoot != watch->relative)
    return walk("another watch covers the root");
  auto ch = Since(*conn, *watch, head->clock);
  // The result's paths, made empty while the listing is still being read.
  std::vector<std::string> listedPaths(listed);
  auto st = reading.get();
  if (!st) return walk("no clock from an earlier run");
  // Checked on another core while the listing is made; nothing of it is
  // kept or returned before.
  auto sealed =
      std::async(std::launch::async, [&bytes] { return state::MonitorStateSealed(bytes.bytes()); });
  auto damaged = [&] { return !sealed.get(); };
  // Written again since the head was read: the answer may be to another
  // question.
  if (!(static_cast<const state::MonitorHead&>(*st) == *head))
    return walk("the monitor's state changed while read");
  if (!ch) return walk(ch.error().message());
  if (ch->freshInstance) return walk("the monitor started afresh");
  // The rule files, by stamp, and the list of them, which follows the
  // environment (GIT_INDEX_FILE, HOME and the like).
  auto g = traverser::FindGitDirFiles(root);
  auto paths = ruleFiles(g, st->rules.size() > 2 ? st->rules[2].path : std::string());
  if (paths.size() != st->rules.size()) return walk("git's rule files moved");
  // Stamped before the index is read, so that a later change of it is
  // seen by the next run.
  std::vector<state::RuleStamp> now;
  for (const auto& p : paths) now.push_back(state::StampRuleFile(p));
  for (size_t i = 1; i < paths.size(); ++i)
    if (!(now[i] == st->rules[i])) return walk("a rule file changed: " + paths[i]);
  // The index (rewritten by every commit) decides only which files are
  // tracked and which are submodules: that is followed without a walk.
  const bool indexChanged = !(now[0] == st->rules[0]);

  // Nothing named that changes what git shows: the listing is the
  // remembered one, taken straight from its records.
  std::optional<std::vector<Restamp>> restamped;
  if (!indexChanged) restamped = onlyRestamped(root, st->records, *ch);
  if (restamped) {
    auto out = ListRemembered(root, st->records, std::move(listedPaths), std::move(*restamped));
    if (damaged()) return walk("the monitor's state is damaged");
    from = Source::Monitor;
    log().Debug("files from the file monitor's records",
                {{"changes", ch->files.size()}, {"files", out.files.size()}});
    if (!fromEnv && socket != st->socket) {
      MonitorState next = *st;
      next.socket = socket;
      next.files = state::ListedFiles(st->records);
      (void)state::WriteMonitorState(file, next);
    }
    return out;
  }
  if (damaged()) return walk("the monitor's state is damaged");
  st->files = state::ListedFiles(st->records);
  Update update(stop, root, *st);
  if (auto applied = update.Apply(*ch); !applied) return walk(applied.error().message());
  if (indexChanged)
    if (auto followed = update.FollowIndex(); !followed) return walk(followed.error().message());
  const bool remember = indexChanged || update.changed() || ch->files.size() > kRememberAfter;
  auto out = update.Result(remember, std::move(listedPaths));
  from = Source::Monitor;
  log().Debug("files from the file monitor", {{"changes", ch->files.size()},
                                              {"files", out.files.size()},
                                              {"index changed", indexChanged}});
  if (remember) {
    MonitorState next = *st;
    next.rules = std::move(now);
    next.clock = ch->clock;
    next.socket = socket;
    next.files = update.Kept();
    next.records = {};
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

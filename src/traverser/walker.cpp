#include "traverser/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "traverser/dir_rules.hpp"
#include "traverser/git_dir.hpp"
#include "traverser/listing.hpp"
#include "traverser/paths.hpp"

namespace quillmere::traverser {

namespace {

// The files one directory contributes, in name order, and the stats of its
// regular files. The names view the directory's entries (kept in `read`, in
// the walk's recorded listings or in the recall) and are joined to `path`
// only once the walk is done: reading threads that allocate a string per
// file spend much of their time waiting for each other in the allocator.
struct DirListing {
  std::string rel;
  std::string path;
  std::vector<std::string_view> names;
  std::vector<FileStats::Named> stats;
  std::vector<char> read;  // the entries' names, when no one else keeps them
};

// State shared by all directory tasks of one walk.
struct WalkShared {
  explicit WalkShared(size_t workers) : group(workers) {}

  void fail(Error e) {
    std::lock_guard lock(errMu);
    if (!firstError) firstError = std::move(e);
  }

  // Each directory's listing, under the directory's path relative to the
  // start: put together in path order at the end, so the listing does not
  // depend on how the parallel walk went and files of one directory stay
  // side by side.
  std::mutex filesMu;
  std::vector<DirListing> dirs;
  std::mutex errMu;
  std::optional<Error> firstError;
  // When set, the only directories entered below the start (relative to the
  // root); the rest of the tree is never read.
  const std::unordered_set<std::string>* only = nullptr;
  const TrackedFiles* tracked = nullptr;
  bool stats = false;
  // Entries are taken from `recall` for a directory whose stamp has not
  // moved; with `record`, every directory read is kept in `listed`.
  const ListingRecall* recall = nullptr;
  bool record = false;
  std::vector<ListedDir> listed;  // under filesMu
  TaskGroup group;                // last: joined before the rest is destroyed
};

// One directory to list. `rel` is the directory relative to the root ("."
// for the root itself); with `relOk` false the directory cannot be placed
// below the root and nothing in it is ignored. An `excluded` directory is
// one the rules ignore, entered only for the tracked files below it.
struct DirTask {
  std::string path;
  std::string rel;
  bool relOk = true;
  bool excluded = false;
  bool start = false;
  std::shared_ptr<const GitIgnore> git;
};

std::string joinName(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool has(const std::vector<std::string_view>& sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// The rules for a directory holding a .gitignore of its own: the inherited
// ones with that file's added.
std::shared_ptr<const GitIgnore> withOwnFile(std::shared_ptr<const GitIgnore> git,
                                             const std::string& path) {
  std::string ignorePath = joinName(path, ".gitignore");
  // The start directory's own file may already end the collected chain.
  if (git->lastFile() == ignorePath) return git;
  auto content = fs::ReadFile(ignorePath);
  if (!content) return git;
  auto own = std::make_shared<GitIgnore>(git->Clone());
  own->AddGitIgnoreFile(std::move(ignorePath), std::move(*content));
  (void)own->Compile();
  return own;
}

void walkDir(WalkShared& sh, DirTask t);

// Lists one open directory from its entries into `out` and queues its kept
// subdirectories.
void listDir(WalkShared& sh, int dfd, DirTask& t, const std::vector<DirEntry>& entries,
             DirListing& out) {
  auto named = [&](std::string_view name) {
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const DirEntry& a, std::string_view k) { return a.name < k; });
    return it != entries.end() && it->name == name;
  };
  // A repository of its own nested in the tree (a submodule's checkout
  // among them): git shows none of its files.
  if (!t.start && named(".git")) return;

  TrackedFiles::Dir tracked;
  if (sh.tracked && t.relOk) tracked = sh.tracked->In(t.rel);
  std::optional<DirRules> rules;
  if (!t.excluded) {
    if (named(".gitignore")) t.git = withOwnFile(std::move(t.git), t.path);
    if (t.relOk && !t.git->patterns().empty()) rules.emplace(*t.git, t.rel);
  }

  out.names.reserve(entries.size());
  if (sh.stats) out.stats.reserve(entries.size());
  std::vector<std::pair<std::string_view, bool>> subdirs;  // name, excluded
  for (const auto& e : entries) {
    if (e.name == ".git") continue;
    if (e.isDir()) {
      if (has(tracked.gitlinks, e.name)) continue;
      bool ignored = t.excluded || (rules && rules->ignored(e.name, true));
      // Git cannot re-include anything below an ignored directory, but
      // what it tracks there it still shows.
      if (!ignored || has(tracked.dirs, e.name)) subdirs.emplace_back(e.name, ignored);
      continue;
    }
    bool listed =
        has(tracked.files, e.name) || (!t.excluded && !(rules && rules->ignored(e.name, false)));
    if (!listed) continue;
    if (sh.stats && e.type == DT_REG) {
      // Names are followed by a NUL wherever they are kept.
      struct stat st {};
      if (::fstatat(dfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        out.stats.push_back({std::string(e.name), fs::StampOf(st)});
    }
    out.names.push_back(e.name);
  }

  for (auto [name, excluded] : subdirs) {
    std::string childRel = t.rel == "." ? std::string(name) : joinName(t.rel, name);
    if (sh.only && !sh.only->count(childRel)) continue;
    DirTask child{joinName(t.path, name), std::move(childRel), t.relOk, excluded, false, t.git};
    sh.group.Go([&sh, child = std::move(child)](std::stop_token) mutable -> Status {
      walkDir(sh, std::move(child));
      return Ok();
    });
  }
}

void walkDir(WalkShared& sh, DirTask t) {
  int dfd = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    sh.fail(Error("open " + t.path + ": " + fs::ErrnoText(errno)));
    return;
  }
  ListedDir read;
  const bool remember = t.relOk && (sh.recall || sh.record);
  if (remember) {
    // Taken before the entries: a change made while they are read moves
    // the stamp past the one kept with them.
    struct stat st {};
    if (::fstat(dfd, &st) == 0) {
      read.stamp = fs::StampOf(st);
      read.recalled = sh.recall && sh.recall->Recall(t.rel, read.stamp, read.entries);
    }
  }
  if (!read.recalled) {
    if (auto st = ReadEntries(dfd, t.path, read); !st) {
      sh.fail(std::move(st).error());
      ::close(dfd);
      return;
    }
  }
  DirListing out;
  listDir(sh, dfd, t, read.entries, out);
  ::close(dfd);
  const bool keep = remember && sh.record && read.stamp.inode != 0;
  // Moving the names' buffer keeps the views into it valid.
  if (!keep && !out.names.empty() && !read.recalled) out.read = std::move(read.names);
  if (!out.names.empty()) {
    out.rel = t.rel;
    out.path = std::move(t.path);
  }
  std::lock_guard lock(sh.filesMu);
  if (!out.names.empty()) sh.dirs.push_back(std::move(out));
  if (keep) {
    read.rel = std::move(t.rel);
    sh.listed.push_back(std::move(read));
  }
}

// Reads a file of exclude rules into `into`; a missing or unreadable one
// adds nothing, as for git.
void addExcludeFile(GitIgnore& into, const std::string& path) {
  if (path.empty()) return;
  if (auto content = fs::ReadFile(path)) into.AddRootExcludeFile(path, std::move(*content));
}

}  // namespace

// The walk's threads mostly wait in the kernel for stats; with nothing
// shared between them but the queue, each core takes its part.
size_t DefaultWalkWorkers() {
  size_t hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw, 2, 16);
}

Walker::Walker(std::string rootPath, std::string path, std::shared_ptr<const GitIgnore> git,
               size_t workers)
    : rootPath_(std::move(rootPath)),
      path_(std::move(path)),
      git_(std::move(git)),
      workers_(workers == 0 ? DefaultWalkWorkers() : workers) {}

Walker& Walker::WithTracked(std::shared_ptr<const TrackedFiles> tracked) {
  tracked_ = std::move(tracked);
  return *this;
}

Walker& Walker::WithStats(StatsReady ready) {
  stats_ = true;
  statsReady_ = std::move(ready);
  return *this;
}

Walker& Walker::WithListings(bool record, std::shared_ptr<const ListingRecall> recall) {
  record_ = record;
  recall_ = std::move(recall);
  return *this;
}

WalkResult Walker::Walk() const { return walk(nullptr); }

WalkResult Walker::walk(const std::unordered_set<std::string>* only) const {
  std::shared_ptr<const GitIgnore> git = git_;
  if (!git) {
    auto empty = std::make_shared<GitIgnore>(rootPath_);
    (void)empty->Compile();
    git = std::move(empty);
  }
  if (!git->isCompiled()) {
    std::fprintf(stderr, "is not compiled\n");
    std::abort();
  }
  std::string path = fs::Clean(path_);
  // Entries are matched by their path relative to the root; a relative
  // start directory is taken as relative to the root already.
  std::optional<std::string> rel =
      fs::IsAbs(path) ? Rel(git->root(), path) : std::optional<std::string>(path);

  WalkShared sh(workers_);
  sh.only = only;
  sh.tracked = tracked_.get();
  sh.stats = stats_ && rel.has_value();
  sh.recall = recall_.get();
  sh.record = record_;
  sh.group.Go([&](std::stop_token) -> Status {
    walkDir(sh, DirTask{path, rel.value_or("."), rel.has_value(), false, true, git});
    return Ok();
  });
  (void)sh.group.Wait();

  WalkResult out;
  std::sort(sh.dirs.begin(), sh.dirs.end(),
            [](const auto& a, const auto& b) { return a.rel < b.rel; });
  // The stats need no paths: whoever checks them starts while the paths
  // are made.
  std::shared_ptr<FileStats> stats;
  if (sh.stats) {
    stats = std::make_shared<FileStats>();
    for (auto& d : sh.dirs) stats->AddDir(std::move(d.rel), std::move(d.stats));
    stats->Seal();
    if (statsReady_) statsReady_(stats);
  }
  // Each directory's paths go to their place in the listing. A few threads
  // make them: more only wait for each other's allocations.
  std::vector<size_t> at(sh.dirs.size() + 1, 0);
  for (size_t i = 0; i < sh.dirs.size(); ++i) at[i + 1] = at[i] + sh.dirs[i].names.size();
  out.files.resize(at.back());
  constexpr size_t kJoiners = 4;
  ParallelSlices(sh.dirs.size(), kJoiners, 64, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      auto& d = sh.dirs[i];
      for (size_t k = 0; k < d.names.size(); ++k)
        out.files[at[i] + k] = joinName(d.path, d.names[k]);
      // Freed here, by several threads, rather than one by one at the end.
      d.names = {};
      d.read = {};
      d.path = {};
    }
  });
  out.stats = std::move(stats);
  if (sh.record) {
    auto listings = std::make_shared<Listings>();
    std::sort(sh.listed.begin(), sh.listed.end(),
              [](const auto& a, const auto& b) { return a.rel < b.rel; });
    for (const auto& d : sh.listed) listings->recalled += d.recalled;
    listings->dirs = std::move(sh.listed);
    listings->from = recall_;
    out.listings = std::move(listings);
  }
  if (sh.firstError) out.status = Fail(std::move(*sh.firstError));
  return out;
}

WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath, bool stats) {
  WalkOptions options;
  options.stats = stats;
  return FindFilesFromPath(std::move(ctx), rootPath, scanPath, options);
}

WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath, const WalkOptions& options) {
  const std::string root = fs::Clean(rootPath);
  // Only git's configuration names the global exclude file: it is asked
  // while the index is read.
  std::string globalExcludes;
  std::optional<std::jthread> asking;
  const GitDirFiles files = FindGitDirFiles(root);
  asking.emplace([&, stop = ctx] { globalExcludes = GlobalExcludesFile(stop, root, files); });
  auto read = ReadTrackedFiles(root, files.index);
  auto tracked = std::make_shared<const TrackedFiles>(read ? std::move(*read) : TrackedFiles());
  asking.reset();

  // Lowest precedence first: the last pattern that matches decides.
  auto git = std::make_shared<GitIgnore>(NewGitIgnore(root));
  addExcludeFile(*git, globalExcludes);
  addExcludeFile(*git, files.infoExclude);
  // Neither failure stops the walk: it goes on with the rules collected.
  (void)git->CollectRules(ctx, scanPath);
  (void)git->Compile();
  Walker walker(root, scanPath, std::move(git), options.workers);
  walker.WithTracked(std::move(tracked));
  auto recall = options.recall;
  if (!recall && options.recallWhenWalking) recall = options.recallWhenWalking();
  walker.WithListings(options.record, std::move(recall));
  if (options.stats) walker.WithStats(options.statsReady);
  return walker.Walk();
}

WalkResult FindFiles(std::stop_token ctx, const std::string& rootPath) {
  return FindFilesFromPath(std::move(ctx), rootPath, rootPath);
}

WalkResult FindFilesAlong(std::stop_token ctx, const std::string& rootPath,
                          const std::vector<std::string>& paths) {
  const std::string root = fs::Clean(rootPath);
  std::unordered_set<std::string> dirs;
  for (const auto& p : paths) {
    auto rel = Rel(root, p);
    if (!rel || *rel == "." || *rel == ".." || rel->rfind("../", 0) == 0) continue;
    // Every directory above the path, below the root; the path itself is
    // taken to be a file.
    for (size_t slash = rel->find('/'); slash != std::string::npos;
         slash = rel->find('/', slash + 1))
      dirs.insert(rel->substr(0, slash));
  }
  auto git = std::make_shared<GitIgnore>(NewGitIgnore(root));
  (void)git->CollectRules(ctx, root);
  (void)git->Compile();
  return Walker(root, root, std::move(git), 1).walk(&dirs);
}

}  // namespace quillmere::traverser

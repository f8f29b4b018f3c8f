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
#include "traverser/paths.hpp"

namespace quillmere::traverser {

namespace {

struct Entry {
  std::string name;
  bool isDir;
};

// State shared by all directory tasks of one walk.
struct WalkShared {
  explicit WalkShared(size_t workers) : group(workers) {}

  void fail(Error e) {
    std::lock_guard lock(errMu);
    if (!firstError) firstError = std::move(e);
  }

  // Each directory's files, in name order, under the directory's path
  // relative to the start: put together in path order at the end, so the
  // listing does not depend on how the parallel walk went and files of one
  // directory stay side by side.
  std::mutex filesMu;
  std::vector<std::pair<std::string, std::vector<std::string>>> dirs;
  std::mutex errMu;
  std::optional<Error> firstError;
  // When set, the only directories entered below the start (relative to the
  // root); the rest of the tree is never read.
  const std::unordered_set<std::string>* only = nullptr;
  TaskGroup group;  // last: joined before the rest is destroyed
};

// The patterns that can decide for the entries of one directory, last
// pattern first. A name pattern that already matches a segment of the
// directory's own path matches every entry alike, so that work is done once
// per directory; and once such a pattern is reached, nothing before it can
// decide any more.
class DirRules {
 public:
  DirRules(const GitIgnore& git, std::string_view rel) : segs_(SplitRel(rel)) {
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

  bool ignored(std::string_view name, bool isDir) {
    for (const auto& c : checks_) {
      bool match;
      if (c.within) {
        match = true;
      } else if (c.pattern->isAnchored()) {
        segs_.back() = name;
        match = c.pattern->Match(segs_, isDir);
      } else {
        match = c.pattern->nameMatchesEntry(name, isDir);
      }
      if (match) return !c.pattern->isInclude();
    }
    return false;
  }

 private:
  struct Check {
    const Pattern* pattern;
    bool within;
  };
  std::vector<std::string_view> segs_;
  std::vector<Check> checks_;
};

std::string joinName(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Reads a directory's entries, in name order. The raw entries go through a
// buffer each thread keeps, so listing a directory allocates nothing but the
// names.
Status readEntries(const std::string& path, std::vector<Entry>& entries, bool& hasIgnoreFile) {
  int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail("open " + path + ": " + fs::ErrnoText(errno));
  constexpr size_t kBufferSize = 32 * 1024;
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  while (true) {
    ssize_t n = ::getdents64(dfd, buffer.get(), kBufferSize);
    if (n < 0) {
      int err = errno;
      ::close(dfd);
      return Fail("readdirent " + path + ": " + fs::ErrnoText(err));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buffer.get() + off);
      off += de->d_reclen;
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = de->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
          type = DT_DIR;
      }
      bool isDir = type == DT_DIR;
      if (!isDir && name == ".gitignore") hasIgnoreFile = true;
      entries.push_back({std::string(name), isDir});
    }
  }
  ::close(dfd);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return Ok();
}

// Lists one directory and queues its kept subdirectories. `rel` is the
// directory relative to the root ("." for the root itself); with `relOk`
// false the directory cannot be placed below the root and nothing in it is
// ignored.
void walkDir(WalkShared& sh, std::string path, std::string rel, bool relOk,
             std::shared_ptr<const GitIgnore> git) {
  std::vector<Entry> entries;
  bool hasIgnoreFile = false;
  if (auto st = readEntries(path, entries, hasIgnoreFile); !st) {
    sh.fail(std::move(st).error());
    return;
  }

  if (hasIgnoreFile) {
    std::string ignorePath = joinName(path, ".gitignore");
    // The start directory's own file may already end the collected chain.
    if (git->lastFile() != ignorePath) {
      if (auto content = fs::ReadFile(ignorePath)) {
        auto own = std::make_shared<GitIgnore>(git->Clone());
        own->AddGitIgnoreFile(std::move(ignorePath), std::move(*content));
        (void)own->Compile();
        git = std::move(own);
      }
    }
  }

  std::optional<DirRules> rules;
  if (relOk && !git->patterns().empty()) rules.emplace(*git, rel);

  std::vector<std::string> files;
  std::vector<std::string_view> subdirs;
  for (const auto& e : entries) {
    if (e.isDir && e.name == ".git") continue;
    if (rules && rules->ignored(e.name, e.isDir)) continue;
    if (e.isDir) {
      subdirs.push_back(e.name);
    } else {
      files.push_back(joinName(path, e.name));
    }
  }

  if (!files.empty()) {
    std::lock_guard lock(sh.filesMu);
    sh.dirs.emplace_back(rel, std::move(files));
  }

  for (auto name : subdirs) {
    std::string childPath = joinName(path, name);
    std::string childRel = rel == "." ? std::string(name) : joinName(rel, name);
    if (sh.only && !sh.only->count(childRel)) continue;
    sh.group.Go([&sh, childPath = std::move(childPath), childRel = std::move(childRel), relOk,
                 git](std::stop_token) mutable -> Status {
      walkDir(sh, std::move(childPath), std::move(childRel), relOk, std::move(git));
      return Ok();
    });
  }
}

}  // namespace

size_t DefaultWalkWorkers() {
  size_t hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw, 2, 8);
}

Walker::Walker(std::string rootPath, std::string path, std::shared_ptr<const GitIgnore> git,
               size_t workers)
    : rootPath_(std::move(rootPath)),
      path_(std::move(path)),
      git_(std::move(git)),
      workers_(workers == 0 ? DefaultWalkWorkers() : workers) {}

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
  sh.group.Go([&](std::stop_token) -> Status {
    walkDir(sh, path, rel.value_or("."), rel.has_value(), git);
    return Ok();
  });
  (void)sh.group.Wait();

  WalkResult out;
  std::sort(sh.dirs.begin(), sh.dirs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t total = 0;
  for (const auto& d : sh.dirs) total += d.second.size();
  out.files.reserve(total);
  for (auto& d : sh.dirs)
    out.files.insert(out.files.end(), std::make_move_iterator(d.second.begin()),
                     std::make_move_iterator(d.second.end()));
  if (sh.firstError) out.status = Fail(std::move(*sh.firstError));
  return out;
}

WalkResult FindFilesFromPath(std::stop_token ctx, const std::string& rootPath,
                             const std::string& scanPath) {
  auto git = std::make_shared<GitIgnore>(NewGitIgnore(rootPath));
  // Neither failure stops the walk: it goes on with the rules collected.
  (void)git->CollectRules(ctx, scanPath);
  (void)git->Compile();
  return Walker(rootPath, scanPath, std::move(git)).Walk();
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

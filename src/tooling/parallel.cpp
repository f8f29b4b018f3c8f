/*
 * Sorts tasks into groups whose members do not conflict with one another, so that a group can run
 * in parallel. Two lint tasks are compared by project, mode and glob text. Once either task of a
 * pair is not a lint, the decision rests on the files they hold, or on their project directories
 * if one has no file list. Grouping is greedy in input order and yields positions in the input
 * vector, not tasks.
 */
#include "tooling/parallel.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "logger/logger.hpp"

namespace quillmere::tooling {

bool globsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (x == y) return true;
  return false;
}

namespace {

bool readsOnly(const Task& t) { return t.Operation == config::kOperationLint; }

bool withoutFileList(const Task& t) {
  return t.OpConfig.Mode == config::kModeWholeProject || !t.Files;
}

// a is b or lies below it.
bool within(std::string_view a, std::string_view b) {
  // The prefix test below would reject "/srv" under "/", since the character after the prefix is
  // 's', not a slash.
  if (b == "/") return true;
  // The character after the prefix must be a slash, so "/repo/app2" does not count as lying below
  // "/repo/app".
  return a.size() >= b.size() && a.compare(0, b.size(), b) == 0 &&
         (a.size() == b.size() || a[b.size()] == '/');
}

// The directory a task works over: its project, or the whole repository
// (empty) for tasks outside any project.
bool scopesMeet(const Task& t1, const Task& t2) {
  const std::string& a = t1.ProjectPath;
  const std::string& b = t2.ProjectPath;
  return a.empty() || b.empty() || within(a, b) || within(b, a);
}

// Which positions of a shared list a file list holds.
std::vector<uint64_t> bitmapOf(const FileList& files) {
  // Rounds up to whole 64-bit words: 100 shared files take 2 words, and position 70 is bit 6 of
  // word 1.
  std::vector<uint64_t> bits((files.shared()->size() + 63) / 64, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    size_t p = files.position(i);
    bits[p / 64] |= uint64_t{1} << (p % 64);
  }
  return bits;
}

// `bitsOfA`, if given, must be the bitmap of `a`; it is read only when both lists share one
// underlying list.
bool listsIntersect(const FileList& a, const FileList& b, const std::vector<uint64_t>* bitsOfA) {
  if (a.empty() || b.empty()) return false;
  if (a.shared() == b.shared()) {
    // Both lists are non-empty here, so one that holds the whole shared list must meet the other.
    if (a.whole() || b.whole()) return true;
    std::vector<uint64_t> own;
    if (!bitsOfA) {
      own = bitmapOf(a);
      bitsOfA = &own;
    }
    for (size_t i = 0; i < b.size(); ++i) {
      size_t p = b.position(i);
      if ((*bitsOfA)[p / 64] & (uint64_t{1} << (p % 64))) return true;
    }
    return false;
  }
  // Hashing the smaller list keeps the set small; the larger one is only probed.
  const FileList& small = a.size() <= b.size() ? a : b;
  const FileList& large = a.size() <= b.size() ? b : a;
  std::unordered_set<std::string_view> names;
  names.reserve(small.size());
  for (const auto& f : small) names.insert(f);
  for (const auto& f : large)
    if (names.count(f)) return true;
  return false;
}

bool writersConflict(const Task& t1, const Task& t2, const std::vector<uint64_t>* bitsOf1) {
  if (withoutFileList(t1) || withoutFileList(t2)) return scopesMeet(t1, t2);
  return listsIntersect(t1.Files, t2.Files, bitsOf1);
}

bool readersConflict(const Task& t1, const Task& t2) {
  // Unlike scopesMeet, this treats nested projects as separate; an empty path still goes on to the
  // checks below.
  if (!t1.ProjectPath.empty() && !t2.ProjectPath.empty() && t1.ProjectPath != t2.ProjectPath)
    return false;
  if (t1.OpConfig.Mode == config::kModeWholeProject ||
      t2.OpConfig.Mode == config::kModeWholeProject)
    return true;
  return globsOverlap(t1.OpConfig.Globs, t2.OpConfig.Globs);
}

}  // namespace

bool HasOverlap(const Task& t1, const Task& t2) {
  if (readsOnly(t1) && readsOnly(t2)) return readersConflict(t1, t2);
  return writersConflict(t1, t2, nullptr);
}

namespace {

// HasOverlap over the tasks of one group, keeping each task's bitmap of
// files, which a group compares many times.
class Judge {
 public:
  explicit Judge(const std::vector<Task>& tasks) : tasks_(tasks), bits_(tasks.size()) {}
  bool conflict(size_t i, size_t j) {
    const Task& a = tasks_[i];
    const Task& b = tasks_[j];
    if (readsOnly(a) && readsOnly(b)) return readersConflict(a, b);
    const std::vector<uint64_t>* bits = nullptr;
    if (!withoutFileList(a) && !withoutFileList(b) && a.Files.shared() == b.Files.shared() &&
        !a.Files.whole() && !b.Files.whole()) {
      // Built on first use and kept for `i` only, so callers should pass the task that is compared
      // repeatedly as `i`.
      if (!bits_[i]) bits_[i] = bitmapOf(a.Files);
      bits = &*bits_[i];
    }
    return writersConflict(a, b, bits);
  }

 private:
  // Held by reference: the vector must outlive the Judge and stay unchanged, or the cached bitmaps
  // go stale.
  const std::vector<Task>& tasks_;
  std::vector<std::optional<std::vector<uint64_t>>> bits_;
};

std::vector<std::vector<size_t>> group(const std::vector<Task>& tasks, bool log) {
  const auto& lg = logger::Cmd();
  if (log) lg.Debug("detectParallelGroups start", {{"taskCount", tasks.size()}});
  std::vector<bool> assigned(tasks.size(), false);
  Judge judge(tasks);
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (assigned[i]) continue;
    std::vector<size_t> g{i};
    assigned[i] = true;
    for (size_t j = 0; j < tasks.size(); ++j) {
      if (assigned[j]) continue;
      bool conflict = false;
      // A candidate must be clear of every member, not just the first. If only tasks 0 and 1
      // conflict among three, the groups are {0, 2} and {1}, so a later task can land in an
      // earlier group.
      for (size_t m : g) {
        if (judge.conflict(m, j)) {
          if (log)
            lg.Debug("overlap detected",
                     {{"task1", tasks[m].ToolName}, {"task2", tasks[j].ToolName}});
          conflict = true;
          break;
        }
      }
      if (conflict) continue;
      if (log)
        lg.Debug("adding task to parallel group",
                 {{"toolName", tasks[j].ToolName}, {"groupSize", g.size()}});
      g.push_back(j);
      assigned[j] = true;
    }
    if (log)
      lg.Debug("parallel group formed", {{"groupIndex", groups.size()}, {"groupSize", g.size()}});
    groups.push_back(std::move(g));
  }
  if (log) lg.Debug("detectParallelGroups completed", {{"parallelGroupCount", groups.size()}});
  return groups;
}

}  // namespace

std::vector<std::vector<size_t>> detectParallelGroups(const std::vector<Task>& tasks) {
  return group(tasks, true);
}
std::vector<std::vector<size_t>> detectParallelization(const std::vector<Task>& tasks) {
  return group(tasks, false);
}

}  // namespace quillmere::tooling

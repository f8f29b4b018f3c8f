// The staged list without a git process that reads the whole index: the
// index's cache tree names the tree object of every directory nothing was
// staged in since it was last written. When it vouches for the whole index
// (git commit writes it so before the hook runs), one `git diff` of HEAD
// against that tree gives the list; otherwise only the directories it
// no longer vouches for are compared with HEAD, whose entries one
// `git ls-tree` of those directories gives, and the trees it vouches for
// that are not HEAD's are compared by `git diff` of two trees too. None of
// these commands reads the index.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/strings.hpp"
#include "staging/git.hpp"
#include "traverser/git_dir.hpp"
#include "traverser/git_index.hpp"

namespace quillmere::staging {

namespace {

// Beyond these, the cache tree vouches for too little to be worth it.
constexpr size_t kMaxOpenEntries = 20000;
constexpr size_t kMaxPathspecBytes = 64 * 1024;
// Trees the cache tree vouches for that differ from HEAD's (left by a whole
// tree written with changes staged, as an aborted commit leaves it), each
// one `git diff`; beyond this many, one `git diff --cached` costs less.
constexpr size_t kMaxTreeDiffs = 4;
// git knows the empty tree without storing it: what a directory HEAD lacks
// is compared with.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

std::string_view dirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The kind of object a mode names: a file (either executable bit), a link,
// a submodule. git lists a change of kind as a type change, which the
// staged list leaves out.
uint32_t kindOf(uint32_t mode) { return mode & 0170000; }

struct HeadEntry {
  uint32_t mode = 0;
  bool tree = false;
  std::string id;  // hex
};

void inIndexOrder(std::vector<StagedFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const StagedFile& a, const StagedFile& b) { return a.path < b.path; });
}

bool isHexId(std::string_view s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The files added or modified from tree `from` to tree `to`, as the staged
// list has them, with `prefix` before their paths. Nullopt when git cannot
// tell (a missing object) or when a submodule changed: whether that shows
// depends on the user's settings, which `git diff --cached` reads.
std::optional<std::vector<StagedFile>> diffTrees(const std::string& root, const std::string& from,
                                                 const std::string& to, const std::string& prefix) {
  // The porcelain command: `git diff-tree` reads the whole index first. The
  // options leave nothing to what the user configured for diffs.
  auto out = Git(root, {"diff", "--raw", "-r", "-z", "--no-abbrev", "--no-renames", "--no-relative",
                        "--no-color", "--no-ext-diff", "--ignore-submodules=none",
                        "--diff-filter=ACM", from, to, "--"});
  if (!out) return std::nullopt;
  // ":<old mode> <new mode> <old id> <new id> <status>", NUL, the path, NUL.
  std::vector<std::string> fields = SplitNul(*out);
  std::vector<StagedFile> files;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::vector<std::string> meta = strings::Split(fields[i], ' ');
    if (meta.size() != 5 || meta[0].empty() || meta[0][0] != ':' || !isHexId(meta[3]))
      return std::nullopt;
    if (meta[0] == ":160000" || meta[1] == "160000") return std::nullopt;
    files.push_back(
        {prefix.empty() ? fields[i + 1] : prefix + "/" + fields[i + 1], meta[1], meta[3]});
  }
  if (fields.size() % 2 != 0) return std::nullopt;
  inIndexOrder(files);  // whatever order file the user configured
  return files;
}

}  // namespace

std::optional<std::vector<StagedFile>> ListStagedFromIndex(const std::string& root) {
  auto mapped = traverser::MappedFile::Open(traverser::FindGitDirFiles(root).index);
  if (!mapped) return std::nullopt;
  // The cache tree comes after the entries, so they are read twice: first
  // lightly, for the tree (conflicts and intent-to-add entries are left to
  // git), then, unless the tree vouches for all of them, to pick the entries
  // it does not vouch for. Two passes cost less than keeping every entry of
  // a big index.
  std::vector<traverser::CacheTreeNode> tree;
  traverser::IndexSummary summary;
  const std::string_view indexBytes = (*mapped)->bytes();
  Status read = traverser::SummarizeIndex(indexBytes, tree, summary);
  const bool unusual = summary.unusual || summary.hashLen != 20;
  if (!read || unusual || tree.empty()) return std::nullopt;
  // Nothing was staged since the tree was written: it holds what the index
  // holds (no HEAD yet fails, and git is asked).
  if (tree[0].valid) return diffTrees(root, "HEAD", strings::Hex(tree[0].id), "");

  std::unordered_map<std::string_view, size_t> nodes;
  for (size_t i = 0; i < tree.size(); ++i) nodes.emplace(tree[i].path, i);
  // A directory is open when no cache-tree node on its way from the root is
  // valid; the entries in open directories are compared one by one, and the
  // valid nodes met on the way must be HEAD's trees.
  struct Open {
    std::string path;
    uint32_t mode;
    std::string_view id;  // into the mapped index
  };
  std::vector<Open> open;
  std::vector<std::string> openDirs;
  std::vector<size_t> vouching;
  std::unordered_map<std::string, int> seen;  // dir -> its valid node, or -1 (open)
  auto classify = [&](const std::string& dir, auto& self) -> int {
    if (auto it = seen.find(dir); it != seen.end()) return it->second;
    int result = -1;
    if (!dir.empty()) {
      result = self(std::string(dirOf(dir)), self);
      if (result == -1) {
        auto node = nodes.find(dir);
        if (node != nodes.end() && tree[node->second].valid) {
          result = static_cast<int>(node->second);
          vouching.push_back(node->second);
        } else {
          openDirs.push_back(dir);
        }
      }
    }
    seen.emplace(dir, result);
    return result;
  };
  // Entries of one directory come together, so each is classified once.
  std::string lastDir;
  int lastClass = -2;
  bool tooMany = false;
  read = traverser::VisitIndex(indexBytes, [&](const traverser::IndexEntry& e) {
    if (e.path.empty()) {
      open.clear();
      lastClass = -2;
      return;
    }
    std::string_view dir = dirOf(e.path);
    if (lastClass == -2 || dir != lastDir) {
      lastDir = dir;
      lastClass = classify(lastDir, classify);
    }
    if (lastClass != -1) return;
    if (open.size() == kMaxOpenEntries) tooMany = true;
    if (!tooMany) open.push_back({std::string(e.path), e.mode, e.id});
  });
  if (!read || tooMany) return std::nullopt;

  std::vector<std::string> args = {
      "--literal-pathspecs", "ls-tree", "-z", "--full-tree", "HEAD", "--", "./"};
  size_t bytes = 0;
  for (auto dir : openDirs) {
    bytes += dir.size() + 2;
    args.push_back(std::string(dir) + "/");
  }
  if (bytes > kMaxPathspecBytes) return std::nullopt;
  auto listed = Git(root, args);
  if (!listed) return std::nullopt;  // no HEAD yet, or anything else git should say
  std::unordered_map<std::string, HeadEntry> head;
  for (const auto& row : SplitNul(*listed)) {
    // "<mode> <type> <id>\t<path>"
    size_t tab = row.find('\t');
    auto meta = strings::Split(row.substr(0, tab == std::string::npos ? 0 : tab), ' ');
    if (tab == std::string::npos || meta.size() != 3 || meta[2].size() != 40) return std::nullopt;
    HeadEntry h;
    h.mode = static_cast<uint32_t>(std::stoul(meta[0], nullptr, 8));
    h.tree = meta[1] == "tree";
    h.id = meta[2];
    head.emplace(row.substr(tab + 1), std::move(h));
  }
  // A vouched-for tree that is not HEAD's (something was staged there
  // after the tree was last written whole) is compared with HEAD's tree of
  // that directory, or with nothing when HEAD has none.
  std::vector<std::pair<std::string, size_t>> differing;  // HEAD's tree, node
  for (size_t n : vouching) {
    auto it = head.find(tree[n].path);
    const std::string id = strings::Hex(tree[n].id);
    if (it != head.end() && it->second.tree && it->second.id == id) continue;
    differing.emplace_back(
        it != head.end() && it->second.tree ? it->second.id : std::string(kEmptyTree), n);
  }
  if (differing.size() > kMaxTreeDiffs) return std::nullopt;

  std::vector<StagedFile> staged;
  for (const Open& o : open) {
    const Open* e = &o;
    auto it = head.find(e->path);
    const std::string id = strings::Hex(e->id);
    if (kindOf(e->mode) == 0160000) {
      // Whether a submodule's change shows depends on the user's settings.
      if (it == head.end() || it->second.id != id) return std::nullopt;
      continue;
    }
    if (it != head.end() && !it->second.tree) {
      if (it->second.id == id && it->second.mode == e->mode) continue;
      if (kindOf(it->second.mode) != kindOf(e->mode)) continue;  // a type change
    }
    staged.push_back({e->path, fmt::format("{:06o}", e->mode), id});
  }
  if (differing.empty()) return staged;
  for (const auto& [from, n] : differing) {
    auto below = diffTrees(root, from, strings::Hex(tree[n].id), tree[n].path);
    if (!below) return std::nullopt;
    staged.insert(staged.end(), std::make_move_iterator(below->begin()),
                  std::make_move_iterator(below->end()));
  }
  inIndexOrder(staged);
  return staged;
}

}  // namespace quillmere::staging

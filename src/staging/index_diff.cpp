// The staged list without a git process that reads the whole index: the
// index's cache tree names the tree object of every directory nothing was
// staged in since it was last written, so only the directories it no longer
// vouches for are compared with HEAD, whose entries one `git ls-tree` of
// those directories gives (it reads objects, not the index).
#include <fmt/format.h>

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

}  // namespace

std::optional<std::vector<StagedFile>> ListStagedFromIndex(const std::string& root) {
  auto mapped = traverser::MappedFile::Open(traverser::FindGitDirFiles(root).index);
  if (!mapped) return std::nullopt;
  // The cache tree comes after the entries, so they are read twice: first
  // for the tree (conflicts and intent-to-add entries are left to git),
  // then to pick the entries it does not vouch for. Two light passes cost
  // less than keeping every entry of a big index.
  bool unusual = false;
  std::vector<traverser::CacheTreeNode> tree;
  const std::string_view indexBytes = (*mapped)->bytes();
  auto read = traverser::VisitIndex(
      indexBytes,
      [&](const traverser::IndexEntry& e) {
        if (e.path.empty()) {
          unusual = false;
          return;
        }
        if (e.stage != 0 || e.intentToAdd || e.id.size() != 20) unusual = true;
      },
      &tree);
  if (!read || unusual || tree.empty()) return std::nullopt;
  if (tree[0].valid) {
    // Nothing was staged since the tree was written; it holds exactly what
    // HEAD holds when it is HEAD's tree.
    auto head = Git(root, {"rev-parse", "-q", "--verify", "HEAD^{tree}"});
    if (!head || strings::TrimSpace(*head) != strings::Hex(tree[0].id)) return std::nullopt;
    return std::vector<StagedFile>{};
  }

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
  for (size_t n : vouching) {
    auto it = head.find(tree[n].path);
    if (it == head.end() || !it->second.tree || it->second.id != strings::Hex(tree[n].id))
      return std::nullopt;  // a tree that is not HEAD's: git compares it
  }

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
  return staged;
}

}  // namespace quillmere::staging

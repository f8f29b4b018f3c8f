#pragma once
// git's index file, read directly: in a big repository every git process
// reads and checks the whole index, which is most of a commit hook's cost.
// Only what a commit-time run needs is read (entries and the cache tree),
// and anything unusual (split or sparse index, a merge in progress,
// intent-to-add entries, an unknown required extension, another object
// format) makes the reader decline, so that the caller asks git instead.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::staging {

struct IndexEntry {
  std::string_view path;
  uint32_t mode = 0;
  std::string_view id;  // the raw 20-byte object name
};

// One directory of the cache tree: valid when it still names the tree
// object that the entries below it make.
struct CacheTreeNode {
  std::string path;  // relative to the root, "" for the root, no trailing slash
  bool valid = false;
  std::string id;  // raw, only when valid
};

// An index file mapped for one look: its entries are decoded as they are
// visited, so a big index costs no copy and no allocation per entry. git
// replaces its index by renaming a new file over it, never by writing into
// it, so the mapping stays whole while it is read.
class Index {
 public:
  Index() = default;
  Index(Index&& other) noexcept;
  Index& operator=(Index&&) = delete;
  Index(const Index&) = delete;
  ~Index();

  // Calls `visit` for each entry in index order; the entry's views last
  // until the next call.
  void ForEach(const std::function<void(const IndexEntry&)>& visit) const;
  // The cache tree in git's order (each node before its children); empty
  // when the index has none.
  const std::vector<CacheTreeNode>& Tree() const { return tree_; }

 private:
  friend std::optional<Index> ReadIndex(const std::string& path);
  std::string_view bytes() const { return {data_, size_}; }
  const char* data_ = nullptr;
  size_t size_ = 0;
  uint32_t version_ = 0;
  uint32_t count_ = 0;
  std::vector<CacheTreeNode> tree_;
};

// Where git keeps the index of the working tree at `root`: GIT_INDEX_FILE
// when set (as git resolves it), else the index in the repository's git
// directory. Nullopt when git's location is not plain (GIT_DIR set, or a
// .git file that cannot be read): then only git knows.
std::optional<std::string> IndexPath(const std::string& root);

// Reads the index at `path`, or nullopt when it holds anything this reader
// does not handle.
std::optional<Index> ReadIndex(const std::string& path);

// Writes a small index of `entries` (stage 0, no stat data, so that git
// compares their content) to `path`, for git commands that must not read
// the whole index. False when it could not be written.
bool WriteIndex(const std::string& path, const std::vector<IndexEntry>& entries);

}  // namespace quillmere::staging

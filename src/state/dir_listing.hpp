#pragma once
// The directory listings a walk of the repository read, remembered so that
// the next walk takes a directory's entries from here instead of reading
// the directory while its stamp has not moved.
//
// Format: a sealed file (state/store.hpp) "quillmere-dirs 1", whose body is
//   <written-at ns> "\n" <directory count> "\n"
//   per directory, in ascending byte order of its path:
//     <path relative to the root, "." for the root> "\0"
//     <size> " " <mtime ns> " " <ctime ns> " " <inode> " " <device> " "
//     <entry count> "\n"
//     per entry, in name order: <'0' + DT_* type> <name> "\0"
// with the numbers in decimal. The written-at time is taken before the walk
// started, so a directory changed while it was read is racy. Anything else
// is rejected whole: the listings only save time, so damaged ones are
// rebuilt, never trusted.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "state/stat_memo.hpp"

namespace quillmere::state {

// The listings as read; directories whose stamp was racy when they were
// written are left out: they may have changed again without it moving.
class DirListingIndex {
 public:
  struct Dir {
    std::string_view rel;
    FileStamp stamp;
    uint32_t count = 0;
    std::string_view entries;  // the entries' bytes, as in the file
  };
  DirListingIndex() = default;

  // The directory `rel`, or null.
  const Dir* Find(std::string_view rel) const;
  size_t size() const { return dirs_.size(); }
  // Calls fn(name, type) for each entry of `dir`, in name order; each name
  // is followed by a NUL in the file's bytes.
  template <typename Fn>
  static void ForEachEntry(const Dir& dir, Fn fn) {
    std::string_view rest = dir.entries;
    for (uint32_t i = 0; i < dir.count; ++i) {
      size_t nul = rest.find('\0');
      fn(rest.substr(1, nul - 1), static_cast<unsigned char>(rest[0] - '0'));
      rest.remove_prefix(nul + 1);
    }
  }

 private:
  friend Result<DirListingIndex> ReadDirListings(const std::string&, int64_t);
  std::shared_ptr<const fs::FileBytes> file_;
  std::vector<Dir> dirs_;  // by rel
};

// Reads a listings file. A missing file gives an empty index; any other
// failure an error (the file is then to be rewritten).
[[nodiscard]] Result<DirListingIndex> ReadDirListings(const std::string& file, int64_t windowNs);

// Builds a listings file directory by directory, in ascending order of rel.
class DirListingWriter {
 public:
  void Dir(std::string_view rel, const FileStamp& stamp, uint32_t count);
  void Entry(std::string_view name, unsigned char type);
  [[nodiscard]] Status Write(const std::string& file, int64_t writtenAtNs) const;

 private:
  std::string body_;
  uint64_t dirs_ = 0;
};

}  // namespace quillmere::state

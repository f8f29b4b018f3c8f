#pragma once
// What a walk saw of each regular file it listed: the stat it took while
// reading the file's directory. A run compares these with the stamps its
// stat memo remembers, so an unchanged file costs no stat of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::traverser {

struct FileStat {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
};

class FileStats {
 public:
  // Filled directory by directory, in ascending order of `rel` (relative to
  // the root, "." for the root), and by name within a directory.
  void AddDir(std::string rel);
  void Add(std::string_view name, const FileStat& st);

  // The stat of `name` in `dir` ("" or "." for the root); null when the
  // walk did not list it as a regular file.
  const FileStat* Find(std::string_view dir, std::string_view name) const;
  size_t size() const { return files_.size(); }

 private:
  struct Dir {
    std::string rel;
    size_t begin = 0, end = 0;
  };
  struct File {
    size_t nameAt = 0, nameLen = 0;
    FileStat st;
  };
  std::vector<Dir> dirs_;
  std::vector<File> files_;
  std::string names_;  // the names of files_, back to back
};

}  // namespace quillmere::traverser

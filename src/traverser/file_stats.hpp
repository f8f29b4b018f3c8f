#pragma once
// What a walk saw of each regular file it listed: the stat it took while
// reading the file's directory. A run compares these with the stamps its
// stat memo remembers, so an unchanged file costs no stat of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_stamp.hpp"

namespace quillmere::traverser {

using FileStat = fs::FileStamp;

class FileStats {
 public:
  struct Named {
    std::string name;
    FileStat st;
  };
  // The files of directory `rel` (relative to the root, "." for the root),
  // in name order; each directory is added once. Built by the walk's
  // threads directory by directory, so putting them together moves blocks.
  void AddDir(std::string rel, std::vector<Named> files);
  // Find may be used once the last directory is added and this was called.
  void Seal();

  // The stat of `name` in `dir` ("" or "." for the root); null when the
  // walk did not list it as a regular file.
  const FileStat* Find(std::string_view dir, std::string_view name) const;
  size_t size() const;
  // The directories in the order they were added, for a pass over all.
  size_t dirCount() const { return dirs_.size(); }
  const std::string& dirRel(size_t i) const { return dirs_[i].rel; }
  const std::vector<Named>& dirFiles(size_t i) const { return dirs_[i].files; }

 private:
  struct Dir {
    std::string rel;
    std::vector<Named> files;
  };
  std::vector<Dir> dirs_;
  // dirs_ by rel: a memo check looks up every file, in no order.
  std::unordered_map<std::string_view, size_t> byRel_;
};

}  // namespace quillmere::traverser

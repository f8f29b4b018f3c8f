#pragma once
// What stat says of a file that tells whether it may have changed: size,
// modification and change times, inode and device. The walk takes them, the
// stat memo, the directory listings and the file monitor keep them, and
// they are compared with what stat says now.
#include <sys/stat.h>

#include <cstdint>

namespace quillmere::fs {

struct FileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st);

// The wall clock in nanoseconds since the epoch, the scale of the stamps'
// times (for the racy rule).
int64_t WallClockNs();

}  // namespace quillmere::fs

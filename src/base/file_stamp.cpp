#include "base/file_stamp.hpp"

#include <ctime>

namespace quillmere::fs {

namespace {

int64_t toNs(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<int64_t>(st.st_size), toNs(st.st_mtim), toNs(st.st_ctim),
                   static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

int64_t WallClockNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return toNs(ts);
}

}  // namespace quillmere::fs

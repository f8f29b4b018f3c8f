// Reading files, making directories and asking about them; writes are in
// fs_write.cpp, lexical path handling in fs_path.cpp.
#include "base/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/task_group.hpp"

namespace quillmere::fs {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Fail("open " + path + ": " + ErrnoText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail("read " + path + ": is a directory");
  }
  // Read straight into the result, sized for the whole file and one byte
  // more, so that the end shows without another copy or a regrowth.
  size_t len = 0;
  out.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
  while (true) {
    if (len == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("read " + path + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(len);
  return out;
}

Status ReadPieces(int fd, const std::string& name, int64_t limit,
                  const std::function<void(std::string_view)>& fn) {
  char buf[65536];
  int64_t total = 0;
  while (total != limit) {
    size_t want = sizeof buf;
    if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(limit - total, want));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Fail("read " + name + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    total += n;
    fn(std::string_view(buf, static_cast<size_t>(n)));
  }
  return Ok();
}

namespace {

// A large file's first `size` bytes, read in pieces on a few cores: most of
// the time goes to the page faults of the fresh buffer, which then come side
// by side. Returns how many bytes from the start were read without a gap;
// the caller reads on from there (the rest, an error, or a file that grew).
size_t readLargeStart(int fd, char* into, size_t size) {
  constexpr size_t kLarge = 2u << 20;
  constexpr size_t kPiece = 1u << 20;
  constexpr size_t kThreads = 4;
  if (size < kLarge) return 0;
  const size_t pieces = std::min(kThreads, size / kPiece);
  const size_t each = (size + pieces - 1) / pieces;
  std::vector<size_t> got(pieces, 0);
  ParallelSlices(pieces, pieces, 1, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      const size_t from = p * each, want = std::min(size, from + each) - from;
      while (got[p] < want) {
        ssize_t n =
            ::pread(fd, into + from + got[p], want - got[p], static_cast<off_t>(from + got[p]));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got[p] += static_cast<size_t>(n);
      }
    }
  });
  size_t len = 0;
  for (size_t p = 0; p < pieces; ++p) {
    len += got[p];
    if (got[p] < std::min(size, (p + 1) * each) - p * each) break;
  }
  return len;
}

}  // namespace

Result<FileBytes> FileBytes::Open(const std::string& path, struct stat* statOut) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Fail("open " + path + ": " + ErrnoText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail("read " + path + ": " + ErrnoText(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("read " + path + ": not a regular file");
  }
  if (statOut) *statOut = st;
  // The size is only a hint: the file may shrink or grow while we read, and
  // the bytes we got are what the caller's checks then judge.
  size_t cap = static_cast<size_t>(st.st_size) + 1;
  auto data = std::make_unique_for_overwrite<char[]>(cap);
  size_t len = readLargeStart(fd, data.get(), cap - 1);
  while (true) {
    if (len == cap) {
      size_t bigger = cap * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), data.get(), len);
      data = std::move(grown);
      cap = bigger;
    }
    ssize_t n = ::pread(fd, data.get() + len, cap - len, static_cast<off_t>(len));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("read " + path + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  FileBytes f;
  f.data_ = std::move(data);
  f.size_ = len;
  return f;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail("mkdir " + path + ": not a directory");
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    auto r = MakeDirs(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    int err = errno;
    return Fail("mkdir " + path + ": " + ErrnoText(err));
  }
  return Ok();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Getwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace quillmere::fs

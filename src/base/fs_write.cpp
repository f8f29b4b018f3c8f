// Writing files: unique temporary names beside the target, the buffered
// descriptor writer, and the atomic replace that every stored file and
// generated configuration file goes through.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "base/fs.hpp"

namespace quillmere::fs {

Result<TempFile> CreateTempBeside(const std::string& path, mode_t mode) {
  // Our own names instead of mkstemp's: mkstemp always makes 0600, and the
  // umask can only be honoured by letting open apply it.
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08llx",
                  static_cast<unsigned long long>(rng() & 0xffffffffULL));
    std::string name = path + ".tmp-" + suffix;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{std::move(name), fd};
    if (errno != EEXIST) {
      int err = errno;
      return Fail("create temp file for " + path + ": " + ErrnoText(err));
    }
  }
  return Fail("create temp file for " + path + ": too many name collisions");
}

bool IsTempName(std::string_view name) {
  size_t pos = name.rfind(".tmp-");
  return pos != std::string_view::npos && pos > 0 && pos + 5 < name.size();
}

namespace {
constexpr size_t kWriterBuffer = 64 * 1024;
}  // namespace

Status WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Fail("write " + name + ": " + ErrnoText(err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

void FdWriter::raw(const char* p, size_t n) {
  if (status_) status_ = WriteAll(fd_, std::string_view(p, n), name_);
}

void FdWriter::flush() {
  raw(buf_.data(), buf_.size());
  buf_.clear();
}

void FdWriter::write(const char* p, size_t n) {
  if (n >= kWriterBuffer) {
    flush();
    raw(p, n);
    return;
  }
  if (buf_.capacity() < kWriterBuffer) buf_.reserve(kWriterBuffer);
  if (buf_.size() + n > kWriterBuffer) flush();
  buf_.append(p, n);
}

Status FdWriter::Finish() {
  flush();
  return status_;
}

Status WriteFileAtomic(const std::string& path, std::string_view content,
                       const WriteOptions& options) {
  return WriteFileAtomicWith(
      path,
      [&](FdWriter& w) {
        w.write(content);
        return Ok();
      },
      options);
}

Status WriteFileAtomicWith(const std::string& pathIn, const std::function<Status(FdWriter&)>& fill,
                           const WriteOptions& options) {
  std::string path = pathIn;
  if (options.followSymlink) {
    // Resolve a chain of links so the link itself survives the rename.
    for (int i = 0; i < 40; ++i) {
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
      char target[PATH_MAX];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n < 0) break;
      std::string t(target, static_cast<size_t>(n));
      path = IsAbs(t) ? Clean(t) : Join(Dir(path), t);
    }
  }
  // A new file gets options.mode less the umask, applied by open itself; a
  // replaced file keeps the mode it had.
  std::optional<mode_t> keep;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail("write " + path + ": is a directory");
    if (!options.forceMode) keep = st.st_mode & 07777;
  }
  auto tmp = CreateTempBeside(path, options.mode);
  if (!tmp) return Fail(tmp.error());
  auto drop = [&] {
    ::close(tmp->fd);
    ::unlink(tmp->path.c_str());
  };
  FdWriter w(tmp->fd, path);
  if (auto filled = fill(w); !filled) {
    drop();
    return filled;
  }
  if (auto written = w.Finish(); !written) {
    drop();
    return written;
  }
  if (keep && ::fchmod(tmp->fd, *keep) != 0) {
    int err = errno;
    drop();
    return Fail("chmod " + path + ": " + ErrnoText(err));
  }
  if (::close(tmp->fd) != 0) {
    int err = errno;
    ::unlink(tmp->path.c_str());
    return Fail("close " + path + ": " + ErrnoText(err));
  }
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->path.c_str());
    return Fail("rename " + path + ": " + ErrnoText(err));
  }
  return Ok();
}

}  // namespace quillmere::fs

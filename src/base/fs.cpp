#include "base/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include <vector>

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

Result<FileBytes> FileBytes::Open(const std::string& path) {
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
  // The size is only a hint: the file may shrink or grow while we read, and
  // the bytes we got are what the caller's checks then judge.
  size_t cap = static_cast<size_t>(st.st_size) + 1;
  auto data = std::make_unique_for_overwrite<char[]>(cap);
  size_t len = 0;
  while (true) {
    if (len == cap) {
      size_t bigger = cap * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), data.get(), len);
      data = std::move(grown);
      cap = bigger;
    }
    ssize_t n = ::read(fd, data.get() + len, cap - len);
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

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

void FdWriter::raw(const char* p, size_t n) {
  while (n > 0 && err_ == 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno != EINTR) err_ = errno;
      continue;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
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
  if (err_ != 0) return Fail("write " + name_ + ": " + ErrnoText(err_));
  return Ok();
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

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return Clean(s);
}

std::string Dir(std::string_view path) {
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return Clean(path.substr(0, pos + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  if (pos != std::string_view::npos && path.size() > 1) path.remove_prefix(pos + 1);
  return std::string(path);
}

Result<std::string> Rel(std::string_view basePath, std::string_view targetPath) {
  std::string base = Clean(basePath), targ = Clean(targetPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  if (IsAbs(base) != IsAbs(targ))
    return Fail("Rel: can't make " + std::string(targetPath) + " relative to " +
                std::string(basePath));
  auto split = [](const std::string& p) {
    std::vector<std::string_view> parts;
    std::string_view v(p);
    size_t i = 0;
    while (i < v.size()) {
      size_t j = v.find('/', i);
      if (j == std::string_view::npos) j = v.size();
      if (j > i) parts.push_back(v.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  auto bs = split(base), ts = split(targ);
  size_t i = 0;
  while (i < bs.size() && i < ts.size() && bs[i] == ts[i]) ++i;
  for (size_t k = i; k < bs.size(); ++k) {
    // A base that climbs out of where the target is cannot be undone.
    if (bs[k] == "..")
      return Fail("Rel: can't make " + std::string(targetPath) + " relative to " +
                  std::string(basePath));
  }
  std::string out;
  for (size_t k = i; k < bs.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < ts.size(); ++k) {
    if (!out.empty()) out += "/";
    out.append(ts[k]);
  }
  return out.empty() ? std::string(".") : out;
}

bool IsCleanRelative(std::string_view p) {
  auto badSegment = [&](size_t i) {  // the segment starting at p[i]
    if (i >= p.size() || p[i] == '/') return true;
    if (p[i] != '.') return false;
    size_t j = i + 1;
    if (j < p.size() && p[j] == '.') ++j;
    return j >= p.size() || p[j] == '/';
  };
  if (badSegment(0)) return false;
  for (size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1))
    if (badSegment(i + 1)) return false;
  return true;
}

std::optional<std::string_view> CleanBelow(const std::string& rootSlash, std::string_view target) {
  if (target.size() > rootSlash.size() && target.substr(0, rootSlash.size()) == rootSlash &&
      IsCleanRelative(target.substr(rootSlash.size())))
    return target.substr(rootSlash.size());
  return std::nullopt;
}

std::optional<std::string_view> ListedBelow(const std::string& rootSlash, std::string_view target) {
  if (target.size() > rootSlash.size() && target.starts_with(rootSlash))
    return target.substr(rootSlash.size());
  return std::nullopt;
}

std::optional<std::string_view> RelFast(const std::string& root, const std::string& rootSlash,
                                        std::string_view target, std::string& buf) {
  if (auto below = CleanBelow(rootSlash, target)) return below;
  auto r = Rel(root, target);
  if (!r) return std::nullopt;
  buf = std::move(*r);
  return std::string_view(buf);
}

std::string Getwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::string Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  return Join(Getwd(), path);
}

}  // namespace quillmere::fs

#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::fs {

// Reads a whole file. A missing file fails with ErrorKind::NotFound.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

struct WriteOptions {
  // Mode for a new file, less the process's umask (0666 for data, 0777 for
  // executables); an existing file keeps its own mode.
  mode_t mode = 0666;
  // Give the new mode (less the umask) even when replacing an existing file.
  bool forceMode = false;
  // When the target is a symbolic link, write to the file it points to.
  bool followSymlink = true;
};

// Writes content to a unique temporary file in the target's directory and
// renames it into place, so readers see the old file or the new one, never a
// half-written one. The temporary file is removed on any failure.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view content,
                                     const WriteOptions& options = {});

// Writes all of `data` to fd, through short writes and interruptions; fails
// with "write <name>: <cause>".
[[nodiscard]] Status WriteAll(int fd, std::string_view data, const std::string& name);

// Writes to a descriptor in pieces: small pieces are gathered in a buffer,
// pieces at least as large as the buffer go out directly, so writing a large
// run of an existing mapping needs no copy of it. The first error sticks;
// Finish flushes and reports it ("write <name>: <cause>").
class FdWriter {
 public:
  FdWriter(int fd, std::string name);
  void write(const char* p, size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  [[nodiscard]] Status Finish();
  // The descriptor written to (for fstat; writes go through write()).
  int fd() const { return fd_; }

 private:
  void flush();
  void raw(const char* p, size_t n);

  int fd_;
  std::string name_;
  std::string buf_;
  Status status_;
};

// WriteFileAtomic with the content written by `fill`; a failure of `fill`
// removes the temporary file and is returned as it is.
[[nodiscard]] Status WriteFileAtomicWith(const std::string& path,
                                         const std::function<Status(FdWriter&)>& fill,
                                         const WriteOptions& options = {});

// Reads an open descriptor on to its end, or to `limit` bytes when limit is
// not negative, handing each piece to fn: the one loop that streams files
// through a digest. Fails with "read <name>: <cause>".
[[nodiscard]] Status ReadPieces(int fd, const std::string& name, int64_t limit,
                                const std::function<void(std::string_view)>& fn);

// A whole file read into memory that views into it can borrow from. It is
// read, not mapped: another program truncating the file while we use it
// must not take the process down with SIGBUS. Movable.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&&) noexcept = default;
  FileBytes& operator=(FileBytes&&) noexcept = default;

  // Errors read like ReadFile's ("open <path>: <cause>", NotFound for a
  // missing file; "read <path>: ..." for the rest). With `st`, what fstat
  // said of the file that was read.
  [[nodiscard]] static Result<FileBytes> Open(const std::string& path, struct stat* st = nullptr);
  std::string_view bytes() const { return {data_.get(), size_}; }

 private:
  // Not a std::string: its zero fill would touch every page twice.
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

// Creates a unique temporary file next to `path` ("<path>.tmp-XXXXXXXX"),
// returning its name and an open close-on-exec descriptor. The file is made
// with `mode` less the umask.
struct TempFile {
  std::string path;
  int fd = -1;
};
[[nodiscard]] Result<TempFile> CreateTempBeside(const std::string& path, mode_t mode = 0600);

// Whether a file name is one CreateTempBeside makes (or made in an earlier
// run that did not finish).
bool IsTempName(std::string_view name);

// Creates a directory and its parents (like mkdir -p).
[[nodiscard]] Status MakeDirs(const std::string& path, mode_t mode = 0755);

bool Exists(const std::string& path);
bool IsDir(const std::string& path);

// Lexically cleaned path joins, "/"-separated.
std::string Join(std::string_view a, std::string_view b);
std::string Clean(std::string_view path);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
bool IsAbs(std::string_view path);
// Absolute form of path against the process working directory.
std::string Abs(std::string_view path);
// Lexical relative path from base to target ("../x" allowed). Both must be
// absolute or both relative; otherwise "Rel: can't make T relative to B".
[[nodiscard]] Result<std::string> Rel(std::string_view base, std::string_view target);
// True when a relative path has no empty, "." or ".." segment, so that
// cleaning would leave it as it is.
bool IsCleanRelative(std::string_view p);
// The part of `target` after `rootSlash` (a root followed by "/") when
// target lies below it and that part is clean; otherwise nullopt.
std::optional<std::string_view> CleanBelow(const std::string& rootSlash, std::string_view target);
// CleanBelow for paths known to be clean, such as the walker's listing: only
// the prefix is checked.
std::optional<std::string_view> ListedBelow(const std::string& rootSlash, std::string_view target);
// Rel for paths that are nearly always clean absolute paths below the root
// (listings, task files): then the result is a view into `target` and nothing
// is allocated; otherwise Rel's answer is kept in `buf` and viewed, and a
// path Rel refuses gives nullopt. `rootSlash` is the root followed by "/"
// ("/" for the root "/").
std::optional<std::string_view> RelFast(const std::string& root, const std::string& rootSlash,
                                        std::string_view target, std::string& buf);
// Current working directory; empty if it cannot be read.
std::string Getwd();

// errno text in the usual "open x: no such file or directory" style.
std::string ErrnoText(int err);

}  // namespace quillmere::fs

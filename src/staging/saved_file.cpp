/*
 * Copies the state of one working-tree path into memory and later puts it back. SaveFile looks at
 * the path without following a link, and the Kind it records decides what RestoreFile reads:
 * missingDirs for an absent path, the target for a link, and bytes, mode and time for a regular
 * file. Other file types are refused.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include "base/fs.hpp"
#include "staging/stash.hpp"

namespace quillmere::staging {

Result<SavedFile> SaveFile(const std::string& root, const std::string& rel) {
  SavedFile f;
  f.path = rel;
  const std::string path = fs::Join(root, rel);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent of the path is now a file, so the path itself is absent too.
    if (errno != ENOENT && errno != ENOTDIR)
      return Fail("lstat " + path + ": " + fs::ErrnoText(errno));
    f.kind = SavedFile::Kind::Absent;
    // Climbs from the parent until a directory exists or the root is reached. With only a/ present
    // under the root, a/b/c/f records a/b/c and then a/b, the order in which rmdir can remove
    // them.
    for (std::string dir = fs::Dir(path); dir.size() > root.size(); dir = fs::Dir(dir)) {
      if (::lstat(dir.c_str(), &st) == 0) break;
      f.missingDirs.push_back(dir);
    }
    return f;
  }
  f.mode = st.st_mode & 07777;
  f.mtime = st.st_mtim;
  if (S_ISLNK(st.st_mode)) {
    f.kind = SavedFile::Kind::Symlink;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail("readlink " + path + ": " + fs::ErrnoText(errno));
    // readlink adds no NUL and returns the target's length, so the buffer is cut to that.
    target.resize(static_cast<size_t>(n));
    f.bytes = std::move(target);
    return f;
  }
  if (!S_ISREG(st.st_mode)) return Fail(path + " is neither a file nor a symbolic link");
  f.kind = SavedFile::Kind::Regular;
  f.bytes = TRY(fs::ReadFile(path));
  return f;
}

Status RestoreFile(const std::string& root, const SavedFile& f) {
  const std::string path = fs::Join(root, f.path);
  switch (f.kind) {
    case SavedFile::Kind::Absent: {
      // A path that is already gone is the wanted result, not an error.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Fail("remove " + path + ": " + fs::ErrnoText(errno));
      for (const auto& dir : f.missingDirs) {
        if (::rmdir(dir.c_str()) != 0) break;  // not empty: something else lives there now
      }
      return Ok();
    }
    case SavedFile::Kind::Symlink: {
      TRY(fs::MakeDirs(fs::Dir(path)));
      // A link is made beside the path and renamed over it, so the path
      // never goes missing in between.
      std::string tmp = path + ".qm-restore";
      ::unlink(tmp.c_str());
      if (::symlink(f.bytes.c_str(), tmp.c_str()) != 0)
        return Fail("symlink " + tmp + ": " + fs::ErrnoText(errno));
      if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Kept before the unlink, which may overwrite errno.
        int err = errno;
        ::unlink(tmp.c_str());
        return Fail("rename " + path + ": " + fs::ErrnoText(err));
      }
      return Ok();
    }
    case SavedFile::Kind::Regular: {
      TRY(fs::MakeDirs(fs::Dir(path)));
      fs::WriteOptions opts;
      opts.mode = f.mode;
      opts.forceMode = true;
      opts.followSymlink = false;
      TRY(fs::WriteFileAtomic(path, f.bytes, opts));
      // The old modification time too: an editor holding the file open
      // sees it as unchanged, which it is.
      timespec times[2] = {{0, UTIME_OMIT}, f.mtime};
      ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
      return Ok();
    }
  }
  return Ok();
}

}  // namespace quillmere::staging

/*
 * Settles once per process which cache directory may be used, and clears old temporary files out
 * of it. CacheRoot takes the path from the settings, tries to create it, has CheckPrivateDir judge
 * what exists and, after a pass, calls CollectLeftovers before keeping the answer.
 * CollectLeftovers and RemoveStaleFiles share one recursive walk, sweep, and differ in the state
 * they start it with. Removal is best effort and drops its errors, while a failed check comes back
 * as an error text.
 */
#include "env/cache_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "env/settings.hpp"

namespace quillmere::env {

namespace {

constexpr const char* kStampName = ".leftovers-swept";
constexpr int kMaxDepth = 6;

std::string howToFix() {
  return fmt::format("set {} to a directory only you can write to", CacheDirVar().Name);
}

Status refuse(const std::string& dir, const std::string& why) {
  return Fail(fmt::format("refusing to use cache directory {}: {}; {}", dir, why, howToFix()));
}

bool olderThan(const struct stat& st, time_t cutoff) { return st.st_mtim.tv_sec < cutoff; }

// Takes ownership of dirFd: closedir releases it, or the early close when fdopendir fails. With
// inTmp set any old non-directory goes, otherwise just temporary names. The flag is not passed on
// to subfolders; a folder named tmp sets it when it lies directly under a walk started at depth 0.
void sweep(int dirFd, bool inTmp, time_t cutoff, int depth) {
  DIR* d = ::fdopendir(dirFd);
  if (d == nullptr) {
    ::close(dirFd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) continue;
      // O_NOFOLLOW makes this fail if the entry became a symbolic link after the fstatat, so the
      // walk does not leave the tree.
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) sweep(sub, depth == 0 && name == "tmp", cutoff, depth + 1);
      continue;
    }
    if ((inTmp || fs::IsTempName(name)) && olderThan(st, cutoff)) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

Status CheckPrivateDir(const std::string& dir) {
  struct stat lst {};
  if (::lstat(dir.c_str(), &lst) != 0) return refuse(dir, fs::ErrnoText(errno));
  // A link is only as trustworthy as whoever may replace it.
  if (S_ISLNK(lst.st_mode) && lst.st_uid != ::geteuid()) {
    return refuse(dir, fmt::format("it is a symbolic link owned by user {}", lst.st_uid));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return refuse(dir, fs::ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return refuse(dir, "not a directory");
  if (st.st_uid != ::geteuid()) {
    return refuse(
        dir, fmt::format("it is owned by user {}, not by you (user {})", st.st_uid, ::geteuid()));
  }
  // Mode 0775 leaves 0020 here and is refused; 0755 leaves 0 and passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(dir, fmt::format("it is writable by others (mode {:04o})", st.st_mode & 07777));
  }
  return Ok();
}

Result<std::string> CacheRoot() {
  static std::once_flag once;
  static Result<std::string> answer = Fail("cache directory not resolved");
  std::call_once(once, [] {
    std::string dir = GetCachePath();
    // Parents made private too: the usual parent is ~/.cache, which should
    // be; the directory itself must be. A directory that cannot be made is
    // no danger: each user of the cache reports that in its own way (a run
    // goes on without caching).
    (void)fs::MakeDirs(fs::Dir(dir), 0700);
    (void)::mkdir(dir.c_str(), 0700);
    struct stat lst {
    }, st{};
    bool linkOfOther =
        ::lstat(dir.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && lst.st_uid != ::geteuid();
    // Another user's link skips this exit even when it dangles, so that CheckPrivateDir gets to
    // refuse it.
    if (!linkOfOther && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      answer = dir;
      return;
    }
    if (auto ok = CheckPrivateDir(dir); !ok) {
      answer = Fail(ok.error());
      return;
    }
    CollectLeftovers(dir);
    answer = dir;
  });
  return answer;
}

void RemoveStaleFiles(const std::string& dir, std::chrono::seconds age) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) sweep(fd, true, std::time(nullptr) - static_cast<time_t>(age.count()), 1);
}

void CollectLeftovers(const std::string& dir, std::chrono::seconds age) {
  time_t now = std::time(nullptr);
  time_t cutoff = now - static_cast<time_t>(age.count());
  std::string stamp = fs::Join(dir, kStampName);
  struct stat st {};
  // With now 10000 and age 3600 the cutoff is 6400: a stamp of 7000 ends the call, while 6000
  // starts a sweep. So does 12000, as a stamp in the future would otherwise hold sweeps back.
  if (::stat(stamp.c_str(), &st) == 0 && !olderThan(st, cutoff) && st.st_mtim.tv_sec <= now) {
    return;
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweep(fd, false, cutoff, 0);
  // Stamped after the walk, so a run killed midway leaves the old stamp and the next one sweeps
  // again.
  int s = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (s >= 0) {
    ::futimens(s, nullptr);
    ::close(s);
  }
}

}  // namespace quillmere::env

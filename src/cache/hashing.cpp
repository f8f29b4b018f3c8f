#include "cache/hashing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"
#include "base/task_group.hpp"
#include "state/stat_memo.hpp"
#include "state/store.hpp"

namespace quillmere::cache {

namespace {

// The identity a memo entry gives: its stamp and its hash, copied.
FileIdentity identityOf(const FileStamp& stamp, std::string_view hash) {
  FileIdentity id{stamp};
  (void)DigestOf(hash, id.hash);
  return id;
}

// The directory of the file last looked at, kept open so that the next
// file there is opened or stat'ed by its name alone: files come in path
// order, so most lookups skip walking the whole path again.
class DirCursor {
 public:
  DirCursor() = default;
  DirCursor(const DirCursor&) = delete;
  DirCursor& operator=(const DirCursor&) = delete;
  ~DirCursor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A directory descriptor and a name in it that stand for the absolute
  // `path` (AT_FDCWD and the path itself otherwise).
  std::pair<int, const char*> at(const std::string& path) {
    size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size())
      return {AT_FDCWD, path.c_str()};
    std::string_view dir(path.data(), slash == 0 ? 1 : slash);
    if (dir != dir_) {
      if (fd_ >= 0) ::close(fd_);
      dir_.assign(dir);
      fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) return {AT_FDCWD, path.c_str()};
    return {fd_, path.c_str() + slash + 1};
  }

 private:
  int fd_ = -1;
  std::string dir_ = "\n";  // no directory's name
};

// Hashes a file and takes the stamp it had when opened. It is read up to
// the size the stamp gives: should it change while it is read, its stamp
// changes too, so a memo entry under the old stamp is never trusted again
// (the racy rule covers stamps that a change within the clock's resolution
// would leave alike). With `checkAfter` the stamp is taken again at the end
// to tell such a change at once.
struct Hashed {
  Digest hash{};
  struct stat before {};
  bool changed = false;  // the stamp moved while the file was read
};

Result<Hashed> hashAt(int dirFd, const char* name, const std::string& path, bool checkAfter) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; only
  // regular files are read.
  int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    return Fail("open " + path + ": " + fs::ErrnoText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
  }
  Hashed out;
  if (::fstat(fd, &out.before) != 0 || !S_ISREG(out.before.st_mode)) {
    ::close(fd);
    return Fail("read " + path + ": not a regular file");
  }
  sha256::Hasher h;
  if (auto read = fs::ReadPieces(fd, path, static_cast<int64_t>(out.before.st_size),
                                 [&](std::string_view b) { h.Update(b); });
      !read) {
    ::close(fd);
    return Fail(read.error());
  }
  if (checkAfter) {
    struct stat after {};
    out.changed = ::fstat(fd, &after) != 0 || !(StampOf(after) == StampOf(out.before));
  }
  ::close(fd);
  out.hash = h.Finish();
  return out;
}

// Whether the file is a regular file that still has `stamp`.
bool stillHasAt(int dirFd, const char* name, const FileStamp& stamp) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode) && StampOf(st) == stamp;
}

bool stillHas(const std::string& path, const FileStamp& stamp) {
  return stillHasAt(AT_FDCWD, path.c_str(), stamp);
}

// Fewest files per thread: below this a thread costs more than it saves.
constexpr size_t kSlice = 256;

}  // namespace

void FileHasher::SetBase(const std::string& dir) {
  base_ = fs::Clean(dir);
  baseSlash_ = base_ == "/" ? "/" : base_ + "/";
}

std::string_view FileHasher::keyOf(const std::string& path, std::string& buf) const {
  if (!base_.empty())
    if (auto below = fs::CleanBelow(baseSlash_, path)) return *below;
  if (fs::IsAbs(path)) return path;
  buf = fs::Abs(path);
  return buf;
}

std::string FileHasher::pathOf(std::string_view key) const {
  if (fs::IsAbs(key)) return std::string(key);
  return fs::Join(base_, key);
}

std::optional<FileHasher::Known> FileHasher::lookup(std::string_view key, HexHash& hashBuf) const {
  // What this run learnt comes first; an entry it replaced is marked
  // superseded only after the replacement is in place, so a reader racing a
  // writer sees an older entry at worst, which the stamp check then refuses.
  if (anyLearnt_.load(std::memory_order_acquire)) {
    std::shared_lock lk(mu_);
    if (const auto* e = learnt_.find(key)) {
      hashBuf = e->hex();
      return Known{e->stamp, TextOf(hashBuf), -1, learnt_.indexOf(e)};
    }
  }
  int64_t i = loaded_.find(key);
  if (i < 0 || superseded_[static_cast<size_t>(i)].load(std::memory_order_acquire))
    return std::nullopt;
  auto r = loaded_.at(static_cast<size_t>(i));
  return Known{r.stamp, r.hash, i};
}

void FileHasher::supersede(std::string_view key) {
  int64_t i = loaded_.find(key);
  if (i >= 0) superseded_[static_cast<size_t>(i)].store(true, std::memory_order_release);
}

bool FileHasher::Matches(const std::string& path, std::string_view hash) {
  std::string keyBuf;
  return MatchesBelow(path, keyOf(path, keyBuf), hash);
}

bool FileHasher::MatchesBelow(const std::string& path, std::string_view key,
                              std::string_view hash) {
  HexHash hashBuf;
  auto known = lookup(key, hashBuf);
  if (!known || known->hash != hash) return false;
  if (known->slot >= 0 && verifiedValid_.load(std::memory_order_acquire) &&
      verified_[static_cast<size_t>(known->slot)] != 0)
    return true;
  return stillHas(path, known->stamp);
}

Result<std::string> FileHasher::Hash(const std::string& path) {
  // A file the memo does not know is read straight away: no stat first.
  std::string keyBuf;
  HexHash hashBuf;
  auto known = lookup(keyOf(path, keyBuf), hashBuf);
  if (known && stillHas(path, known->stamp)) return std::string(known->hash);
  return HashFresh(path);
}

Result<std::string> FileHasher::HashFresh(const std::string& path) {
  auto id = IdentifyFresh(path);
  if (!id) return Fail(id.error());
  return std::string(TextOf(id->hex()));
}

Result<FileIdentity> FileHasher::Identify(const std::string& path) {
  std::string keyBuf;
  HexHash hashBuf;
  auto known = lookup(keyOf(path, keyBuf), hashBuf);
  if (known && stillHas(path, known->stamp)) return identityOf(known->stamp, known->hash);
  return IdentifyFresh(path);
}

bool FileHasher::Unchanged(const std::string& path, const FileIdentity& before) {
  if (!before.racy && stillHas(path, before.stamp)) return true;
  auto now = IdentifyFresh(path);
  return now && now->hash == before.hash;
}

uint32_t FileHasher::learn(std::string_view key, const FileStamp* stamp, std::string_view hash) {
  if (!stamp) {
    // Only forgetting: the entry on disk, if any, holds a stamp the file
    // no longer has (its ctime has moved on), so it can never match again
    // and is no reason to rewrite the memo.
    learnt_.erase(key);
    supersede(key);
    return Identities::kNone;
  }
  if (loaded_.size() > 0 && !learnt_.find(key)) {
    int64_t i = loaded_.find(key);
    if (i >= 0 && !superseded_[static_cast<size_t>(i)].load()) {
      auto old = loaded_.at(static_cast<size_t>(i));
      if (old.stamp == *stamp && old.hash == hash)
        return Identities::kLoaded | static_cast<uint32_t>(i);
    }
  }
  constexpr size_t kNoEntry = SIZE_MAX;
  size_t entry = kNoEntry;
  if (learnt_.put(key, *stamp, hash, &entry)) {
    anyLearnt_.store(true, std::memory_order_release);
    dirty_ = true;
  }
  supersede(key);
  return entry == kNoEntry ? Identities::kNone : Identities::kLearnt | static_cast<uint32_t>(entry);
}

void FileHasher::resolve(const uint32_t* refs, size_t n, const std::vector<FileIdentity>& own,
                         std::optional<FileIdentity>* out) const {
  // Entries learnt are only read under the lock: learning more may move them.
  std::shared_lock lk(mu_, std::defer_lock);
  for (size_t k = 0; k < n; ++k) {
    uint32_t ref = refs[k], index = ref & ~Identities::kKind;
    switch (ref & Identities::kKind) {
      case Identities::kLearnt: {
        if (!lk.owns_lock()) lk.lock();
        const auto& e = learnt_.at(index);
        out[k] = FileIdentity{e.stamp, e.hash};
        break;
      }
      case Identities::kLoaded: {
        auto r = loaded_.at(index);
        out[k] = identityOf(r.stamp, r.hash);
        break;
      }
      case Identities::kOwn:
        out[k] = own[index];
        break;
      default:
        out[k] = std::nullopt;
    }
  }
}

Result<FileIdentity> FileHasher::IdentifyFresh(const std::string& path) {
  int64_t startNs = fs::WallClockNs();
  auto r = hashAt(AT_FDCWD, path.c_str(), path, true);
  reads_.fetch_add(1, std::memory_order_relaxed);
  FileStamp before;
  bool racy = true;
  if (r) {
    before = StampOf(r->before);
    racy = IsRacy(before, startNs, racyWindowNs());
  }
  bool keep = r && !r->changed && !racy;
  std::string keyBuf;
  std::string_view key = keyOf(path, keyBuf);
  {
    std::unique_lock lk(mu_);
    HexHash hex = HexOf(r ? r->hash : Digest{});
    learn(key, keep ? &before : nullptr, keep ? TextOf(hex) : std::string_view());
  }
  if (!r) return Fail(r.error());
  if (r->changed) return Fail("read " + path + ": changed while being read");
  return FileIdentity{before, r->hash, racy};
}

Identities FileHasher::IdentifyAll(PathsView paths, size_t threads, bool fresh,
                                   const FileError& onError) {
  Identities out;
  out.hasher_ = this;
  out.refs_.assign(paths.size(), Identities::kNone);
  {
    // A cold run learns every file: room for all of them at once.
    std::unique_lock lk(mu_);
    if (loaded_.size() == 0) {
      size_t keyBytes = 0;
      for (size_t i = 0; i < paths.size(); ++i)
        keyBytes += paths[i].size() > baseSlash_.size() ? paths[i].size() - baseSlash_.size()
                                                        : paths[i].size();
      learnt_.reserve(paths.size(), keyBytes);
    }
  }
  ParallelSlices(paths.size(), threads, kSlice, [&](size_t begin, size_t end) {
    DirCursor cursor;
    std::string keyBuf;
    HexHash hashBuf;
    // What this slice read, merged into the memo at its end.
    struct Read {
      size_t index;
      FileIdentity id;
      bool told;  // the file could be read
    };
    std::vector<Read> read;
    read.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
      const std::string& path = paths[i];
      auto [dirFd, name] = cursor.at(path);
      if (!fresh) {
        auto known = lookup(keyOf(path, keyBuf), hashBuf);
        if (known && stillHasAt(dirFd, name, known->stamp)) {
          out.refs_[i] = known->slot >= 0
                             ? Identities::kLoaded | static_cast<uint32_t>(known->slot)
                             : Identities::kLearnt | static_cast<uint32_t>(known->entry);
          continue;
        }
      }
      int64_t startNs = fs::WallClockNs();
      auto r = hashAt(dirFd, name, path, fresh);
      reads_.fetch_add(1, std::memory_order_relaxed);
      if (!r || r->changed) {
        if (onError)
          onError(i, r ? Error("read " + path + ": changed while being read") : r.error());
        read.push_back({i, {}, false});
        continue;
      }
      FileStamp stamp = StampOf(r->before);
      bool racy = IsRacy(stamp, startNs, racyWindowNs());
      read.push_back({i, FileIdentity{stamp, r->hash, racy}, true});
    }
    if (read.empty()) return;
    std::unique_lock lk(mu_);
    for (const auto& [i, id, told] : read) {
      bool keep = told && !id.racy;
      HexHash hex = keep ? id.hex() : HexHash{};
      uint32_t ref = learn(keyOf(paths[i], keyBuf), keep ? &id.stamp : nullptr,
                           keep ? TextOf(hex) : std::string_view());
      // One the memo may not keep (racy) is kept whole by the list.
      if (ref == Identities::kNone && told) ref = out.own(id);
      out.refs_[i] = ref;
    }
  });
  return out;
}

void FileHasher::UnchangedIn(PathsView paths, const Identities& before, size_t begin, size_t end,
                             std::vector<uint8_t>& out) {
  DirCursor cursor;
  constexpr size_t kBlock = 256;
  std::optional<FileIdentity> ids[kBlock];
  end = std::min(end, before.size());
  for (size_t from = begin; from < end; from += kBlock) {
    size_t n = std::min(kBlock, end - from);
    before.resolve(from, from + n, ids);
    for (size_t k = 0; k < n; ++k) {
      size_t i = from + k;
      if (!ids[k]) continue;
      auto [dirFd, name] = cursor.at(paths[i]);
      out[i] =
          (!ids[k]->racy && stillHasAt(dirFd, name, ids[k]->stamp)) || Unchanged(paths[i], *ids[k]);
    }
  }
}

void FileHasher::Forget(const std::string& path) {
  std::string keyBuf;
  std::string_view key = keyOf(path, keyBuf);
  std::unique_lock lk(mu_);
  learnt_.erase(key);
  if (loaded_.find(key) >= 0) dirty_ = true;  // asked for: gone from the file too
  supersede(key);
}

void FileHasher::SetRacyWindow(int64_t ns) { racyWindowNs_.store(ns); }

int64_t FileHasher::racyWindowNs() const { return racyWindowNs_.load(); }

int64_t FileHasher::Reads() const { return reads_.load(); }

}  // namespace quillmere::cache

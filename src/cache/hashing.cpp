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
#include "state/stat_memo.hpp"
#include "state/store.hpp"

namespace quillmere::cache {

namespace {

int64_t nowNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Hashes a file and takes the stamp it had when opened. It is read up to
// the size the stamp gives: should it change
// while it is read, its stamp changes too, so a memo entry under the old
// stamp is never trusted again (the racy rule covers stamps that a change
// within the clock's resolution would leave alike).
struct Hashed {
  std::string hash;
  struct stat before {};
  bool changed = false;  // the stamp moved while the file was read
};

Result<Hashed> hashPath(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; only
  // regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  struct stat after {};
  out.changed = ::fstat(fd, &after) != 0 || !(StampOf(after) == StampOf(out.before));
  ::close(fd);
  out.hash = h.FinishHex();
  return out;
}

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

std::optional<FileHasher::Known> FileHasher::lookup(std::string_view key,
                                                    std::string& hashBuf) const {
  // What this run learnt comes first; an entry it replaced is marked
  // superseded only after the replacement is in place, so a reader racing a
  // writer sees an older entry at worst, which the stamp check then refuses.
  if (anyLearnt_.load(std::memory_order_acquire)) {
    std::shared_lock lk(mu_);
    auto it = learnt_.find(key);
    if (it != learnt_.end()) {
      hashBuf = it->second.hash;
      return Known{it->second.stamp, hashBuf};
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

namespace {

// Whether the file at path is a regular file that still has `stamp`.
bool stillHas(const std::string& path, const FileStamp& stamp) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && StampOf(st) == stamp;
}

}  // namespace

bool FileHasher::Matches(const std::string& path, std::string_view hash) {
  std::string keyBuf, hashBuf;
  auto known = lookup(keyOf(path, keyBuf), hashBuf);
  if (!known || known->hash != hash) return false;
  if (known->slot >= 0 && verifiedValid_.load(std::memory_order_acquire) &&
      verified_[static_cast<size_t>(known->slot)] != 0)
    return true;
  return stillHas(path, known->stamp);
}

Result<std::string> FileHasher::Hash(const std::string& path) {
  // A file the memo does not know is read straight away: no stat first.
  std::string keyBuf, hashBuf;
  auto known = lookup(keyOf(path, keyBuf), hashBuf);
  if (known && stillHas(path, known->stamp)) return std::string(known->hash);
  return HashFresh(path);
}

Result<std::string> FileHasher::HashFresh(const std::string& path) {
  auto id = IdentifyFresh(path);
  if (!id) return Fail(id.error());
  return std::move(id->hash);
}

Result<FileIdentity> FileHasher::Identify(const std::string& path) {
  std::string keyBuf, hashBuf;
  auto known = lookup(keyOf(path, keyBuf), hashBuf);
  if (known && stillHas(path, known->stamp))
    return FileIdentity{known->stamp, std::string(known->hash)};
  return IdentifyFresh(path);
}

bool FileHasher::Unchanged(const std::string& path, const FileIdentity& before) {
  if (!before.racy && stillHas(path, before.stamp)) return true;
  auto now = IdentifyFresh(path);
  return now && now->hash == before.hash;
}

Result<FileIdentity> FileHasher::IdentifyFresh(const std::string& path) {
  int64_t startNs = nowNs();
  auto r = hashPath(path);
  reads_.fetch_add(1, std::memory_order_relaxed);
  bool keep = r && !r->changed;
  FileStamp before;
  bool racy = true;
  if (r) {
    before = StampOf(r->before);
    racy = IsRacy(before, startNs, racyWindowNs());
    keep = keep && !racy;
  }
  std::string keyBuf;
  std::string_view key = keyOf(path, keyBuf);
  {
    std::unique_lock lk(mu_);
    if (keep) {
      int64_t i = loaded_.find(key);
      bool sameAsLoaded = false;
      if (i >= 0 && !superseded_[static_cast<size_t>(i)].load()) {
        auto old = loaded_.at(static_cast<size_t>(i));
        sameAsLoaded = old.stamp == before && old.hash == r->hash;
      }
      auto it = learnt_.find(key);
      if (it != learnt_.end()) {
        if (!(it->second.stamp == before) || it->second.hash != r->hash) {
          it->second = StatMemoEntry{before, r->hash};
          dirty_ = true;
        }
      } else if (!sameAsLoaded) {
        learnt_.emplace(std::string(key), StatMemoEntry{before, r->hash});
        anyLearnt_.store(true, std::memory_order_release);
        supersede(key);
        dirty_ = true;
      }
    } else {
      // Only forgetting: the entry on disk, if any, holds a stamp the file
      // no longer has (its ctime has moved on), so it can never match
      // again and is no reason to rewrite the memo.
      if (auto it = learnt_.find(key); it != learnt_.end()) learnt_.erase(it);
      supersede(key);
    }
  }
  if (!r) return Fail(r.error());
  if (r->changed) return Fail("read " + path + ": changed while being read");
  return FileIdentity{before, std::move(r->hash), racy};
}

void FileHasher::Forget(const std::string& path) {
  std::string keyBuf;
  std::string_view key = keyOf(path, keyBuf);
  std::unique_lock lk(mu_);
  if (auto it = learnt_.find(key); it != learnt_.end()) learnt_.erase(it);
  if (loaded_.find(key) >= 0) dirty_ = true;  // asked for: gone from the file too
  supersede(key);
}

void FileHasher::SetRacyWindow(int64_t ns) { racyWindowNs_.store(ns); }

int64_t FileHasher::racyWindowNs() const { return racyWindowNs_.load(); }

int64_t FileHasher::Reads() const { return reads_.load(); }

Status FileHasher::LoadMemo(const std::string& file) {
  return AdoptMemo(state::ReadStatMemoIndex(file, racyWindowNs()));
}

Status FileHasher::AdoptMemo(Result<StatMemoIndex> memo, std::vector<uint8_t> verified) {
  std::unique_lock lk(mu_);
  if (!memo) {
    dirty_ = true;  // rewrite it at the next save even when no entry changes
    return Fail(memo.error());
  }
  if (loaded_.size() > 0 || !learnt_.empty()) {
    // Entries known already win over the file's; the rest are learnt.
    for (size_t k = 0; k < memo->slotCount(); ++k) {
      if (!memo->used(k)) continue;
      auto r = memo->at(k);
      if (loaded_.find(r.key) >= 0 || learnt_.count(r.key) > 0) continue;
      learnt_.emplace(std::string(r.key), StatMemoEntry{r.stamp, std::string(r.hash)});
      anyLearnt_.store(true, std::memory_order_release);
    }
    return Ok();
  }
  loaded_ = std::move(*memo);
  superseded_ = std::make_unique<std::atomic<bool>[]>(loaded_.slotCount());
  if (verified.size() == loaded_.slotCount() && !verified.empty()) {
    verified_ = std::move(verified);
    verifiedValid_.store(true, std::memory_order_release);
  }
  return Ok();
}

Status FileHasher::SaveMemo(const std::string& file) {
  std::unique_lock lk(mu_);
  if (!dirty_ || memoOff_) return Ok();
  // The entries kept from the file, in file order, which is key order for a
  // memo we wrote.
  std::vector<uint32_t> kept;
  kept.reserve(loaded_.size());
  for (size_t k = 0; k < loaded_.slotCount(); ++k) {
    if (!loaded_.used(k) || superseded_[k].load()) continue;
    uint32_t offset = loaded_.offsetOf(k);
    if (learnt_.count(loaded_.keyAt(offset)) == 0) kept.push_back(offset);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<const std::pair<const std::string, StatMemoEntry>*> fromRun;
  fromRun.reserve(learnt_.size());
  for (const auto& kv : learnt_) fromRun.push_back(&kv);
  std::sort(fromRun.begin(), fromRun.end(), [](auto* a, auto* b) { return a->first < b->first; });
  bool ordered = true;
  for (size_t i = 1; i < kept.size() && ordered; ++i)
    ordered = loaded_.keyAt(kept[i - 1]) < loaded_.keyAt(kept[i]);

  int64_t writtenAt = nowNs();
  Status st;
  if (ordered) {
    // Merged in key order: the kept entries go out as runs of the mapped
    // file, what this run learnt is encoded.
    std::string encoded;
    struct piece {
      bool own;
      size_t offset, size;
    };
    std::vector<piece> pieces;
    size_t j = 0;
    auto takeRun = [&] {
      size_t at = encoded.size();
      const auto& [key, e] = *fromRun[j++];
      state::AppendStatMemoEntry(encoded, {key, e.stamp, e.hash});
      pieces.push_back({true, at, encoded.size() - at});
    };
    for (uint32_t offset : kept) {
      std::string_view key = loaded_.keyAt(offset);
      while (j < fromRun.size() && fromRun[j]->first < key) takeRun();
      size_t size = state::StatMemoEntrySize(key);
      if (!pieces.empty() && !pieces.back().own &&
          pieces.back().offset + pieces.back().size == offset)
        pieces.back().size += size;
      else
        pieces.push_back({false, offset, size});
    }
    while (j < fromRun.size()) takeRun();
    std::vector<std::string_view> views;
    views.reserve(pieces.size());
    std::string_view mapped = loaded_.bytes();
    for (const auto& p : pieces)
      views.push_back(p.own ? std::string_view(encoded).substr(p.offset, p.size)
                            : mapped.substr(p.offset, p.size));
    st = state::WriteStatMemo(file, writtenAt, kept.size() + fromRun.size(), views);
  } else {
    std::vector<StatMemoRecord> records;
    records.reserve(kept.size() + fromRun.size());
    for (uint32_t offset : kept) records.push_back(loaded_.recordAt(offset));
    for (const auto* kv : fromRun)
      records.push_back({kv->first, kv->second.stamp, kv->second.hash});
    st = state::Write(file, state::EncodeStatMemoRecords(std::move(records), writtenAt));
  }
  if (st) dirty_ = false;
  return st;
}

void FileHasher::PruneMemo() {
  std::unique_lock lk(mu_);
  auto gone = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  };
  for (size_t k = 0; k < loaded_.slotCount(); ++k) {
    if (!loaded_.used(k) || superseded_[k].load() || !gone(pathOf(loaded_.at(k).key))) continue;
    superseded_[k].store(true);
    dirty_ = true;
  }
  for (auto it = learnt_.begin(); it != learnt_.end();) {
    if (gone(pathOf(it->first))) {
      it = learnt_.erase(it);
      dirty_ = true;
    } else {
      ++it;
    }
  }
}

}  // namespace quillmere::cache

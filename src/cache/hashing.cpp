#include "cache/hashing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <openssl/evp.h>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "cache/stat_memo.hpp"

namespace quillmere::cache {

namespace {

const EVP_MD* sha256Md() {
  // Fetched once; the pointer stays reachable for the life of the process.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

int64_t nowNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t toNs(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Hashes an open file; the stamps taken before and after reading tell the
// caller whether the content may have changed underneath.
struct Hashed {
  std::string hash;
  struct stat before {};
  struct stat after {};
  bool stamped = false;
};

Result<Hashed> hashPath(const std::string& path, bool wantStamps) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Fail("open " + path + ": " + fs::ErrnoText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Generic);
  }
  Hashed out;
  if (wantStamps) out.stamped = ::fstat(fd, &out.before) == 0 && S_ISREG(out.before.st_mode);
  Sha256 h;
  char buf[65536];
  // With the size known, the read that would only report the end is left
  // out; should the file have grown meanwhile, the rest is read after all.
  int64_t total = 0;
  int64_t expected = out.stamped ? static_cast<int64_t>(out.before.st_size) : -1;
  bool toEnd = !out.stamped;
  while (true) {
    if (!toEnd && total == expected) {
      out.stamped = ::fstat(fd, &out.after) == 0;
      if (out.stamped && out.after.st_size == expected) break;
      toEnd = true;
      out.stamped = false;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("read " + path + ": " + fs::ErrnoText(err));
    }
    if (n == 0) break;
    total += n;
    h.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  out.hash = h.HexDigest();
  return out;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || sha256Md() == nullptr ||
      EVP_DigestInit_ex(ctx_, sha256Md(), nullptr) != 1) {
    // Without a working SHA-256 nothing in the cache can be trusted.
    std::abort();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::Digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256::HexDigest() { return strings::Hex(Digest()); }

std::string hashString(std::string_view s) {
  Sha256 h;
  h.Update(s);
  return h.HexDigest();
}

Result<std::string> hashFile(const std::string& path) {
  auto r = hashPath(path, false);
  if (!r) return Fail(r.error());
  return std::move(r->hash);
}

bool IsRacy(const FileStamp& stamp, int64_t atNs, int64_t windowNs) {
  int64_t latest = stamp.mtimeNs > stamp.ctimeNs ? stamp.mtimeNs : stamp.ctimeNs;
  return latest >= atNs - windowNs;
}

FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<int64_t>(st.st_size), toNs(st.st_mtim), toNs(st.st_ctim),
                   static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

Result<std::string> FileHasher::Hash(const std::string& path) {
  // A file the memo does not know is read straight away: no stat first.
  StatMemoEntry known;
  bool remembered = false;
  {
    std::shared_lock lk(mu_);
    auto it = memo_.find(path);
    if (it != memo_.end()) {
      known = it->second;
      remembered = true;
    }
  }
  if (!remembered) return HashFresh(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && StampOf(st) == known.stamp)
    return std::move(known.hash);
  return HashFresh(path);
}

Result<std::string> FileHasher::HashFresh(const std::string& path) {
  int64_t startNs = nowNs();
  auto r = hashPath(path, true);
  reads_.fetch_add(1, std::memory_order_relaxed);
  bool keep = r && r->stamped;
  FileStamp before;
  if (keep) {
    before = StampOf(r->before);
    keep = before == StampOf(r->after) && !IsRacy(before, startNs, racyWindowNs());
  }
  {
    std::unique_lock lk(mu_);
    if (keep) {
      auto [it, inserted] = memo_.try_emplace(path);
      if (inserted || !(it->second.stamp == before) || it->second.hash != r->hash) {
        it->second = StatMemoEntry{before, r->hash};
        dirty_ = true;
      }
    } else if (memo_.erase(path) > 0) {
      dirty_ = true;
    }
  }
  if (!r) return Fail(r.error());
  return std::move(r->hash);
}

void FileHasher::Forget(const std::string& path) {
  std::unique_lock lk(mu_);
  if (memo_.erase(path) > 0) dirty_ = true;
}

void FileHasher::SetRacyWindow(int64_t ns) { racyWindowNs_.store(ns); }

int64_t FileHasher::racyWindowNs() const { return racyWindowNs_.load(); }

int64_t FileHasher::Reads() const { return reads_.load(); }

Status FileHasher::LoadMemo(const std::string& file) {
  auto bytes = fs::ReadFile(file);
  if (!bytes) {
    if (bytes.error().kind() == ErrorKind::NotFound) return Ok();
    return Fail(bytes.error());
  }
  auto decoded = DecodeStatMemo(*bytes, racyWindowNs());
  if (!decoded) {
    // Rewrite it at the next save even when no entry changes.
    std::unique_lock lk(mu_);
    dirty_ = true;
    return Fail(decoded.error());
  }
  std::unique_lock lk(mu_);
  if (memo_.empty()) {
    memo_ = std::move(*decoded);
  } else {
    for (auto& [path, e] : *decoded) memo_.try_emplace(path, std::move(e));
  }
  return Ok();
}

Status FileHasher::SaveMemo(const std::string& file) {
  std::string bytes;
  {
    std::unique_lock lk(mu_);
    if (!dirty_) return Ok();
    bytes = EncodeStatMemo(memo_, nowNs());
    dirty_ = false;
  }
  if (auto st = fs::WriteFileAtomic(file, bytes); !st) {
    std::unique_lock lk(mu_);
    dirty_ = true;
    return st;
  }
  return Ok();
}

void FileHasher::PruneMemo() {
  std::unique_lock lk(mu_);
  for (auto it = memo_.begin(); it != memo_.end();) {
    struct stat st {};
    if (::stat(it->first.c_str(), &st) != 0 && errno == ENOENT) {
      it = memo_.erase(it);
      dirty_ = true;
    } else {
      ++it;
    }
  }
}

}  // namespace quillmere::cache

#pragma once
// SHA-256 digests for the result cache, and the per-run memo of file content
// hashes. Every content hash the cache takes goes through FileHasher, so a
// persistent stat memo kept beside the cache file can later wrap the same
// two calls without touching the cache logic.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

struct evp_md_ctx_st;

namespace quillmere::cache {

// Incremental SHA-256 over pieces fed one after another.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The 32 digest bytes; the object is spent afterwards.
  std::string Digest();
  // Lower-case hex digest (64 characters); the object is spent afterwards.
  std::string HexDigest();

 private:
  evp_md_ctx_st* ctx_;
};

// Lower-case hex SHA-256 of a string.
std::string hashString(std::string_view s);

// Streams a file through SHA-256. Open and read errors come back as
// "open <path>: <cause>" / "read <path>: <cause>".
[[nodiscard]] Result<std::string> hashFile(const std::string& path);

// What stat says about a file's identity and last change. Two equal stamps
// mean the content is unchanged unless the file was rewritten within the
// timestamp granularity of its last change (see FileHasher).
struct FileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const struct stat& st);

// A file whose mtime or ctime lies within windowNs before atNs (or later)
// may change again without its stamp moving (coarse clocks, filesystems
// with 1-2 s timestamps), so a hash taken or saved at atNs is not trusted.
bool IsRacy(const FileStamp& stamp, int64_t atNs, int64_t windowNs);

// A remembered content hash and the stamp the file had when it was read.
struct StatMemoEntry {
  FileStamp stamp;
  std::string hash;
};
using StatMemo = std::unordered_map<std::string, StatMemoEntry>;

// The per-run memo of content hashes, keyed by the path as given.
//
// Rule: a remembered hash is reused only while the file's stamp (size,
// mtime and ctime in ns, inode, device) is the one seen when it was hashed,
// and only when that stamp was not "racy": a file whose mtime or ctime lies
// within kRacyWindowNs of the moment hashing began may be rewritten again
// without its timestamps changing, so it is never remembered. Whoever rewrites
// a file (a fix tool, a whole-project formatter, an editor) therefore
// invalidates its memo entry through the stamp, and HashFresh lets a caller
// that knows the file was just processed by a fix skip the memo outright.
// N tools checking an unchanged file cost one read and N stat calls.
class FileHasher {
 public:
  // Window covering coarse kernel clocks and filesystems with 1-2 s timestamps.
  static constexpr int64_t kRacyWindowNs = 3'000'000'000;

  // The file's content hash, from the memo when the file is unchanged.
  [[nodiscard]] Result<std::string> Hash(const std::string& path);
  // Reads and hashes the file whatever the memo says, then refreshes it.
  [[nodiscard]] Result<std::string> HashFresh(const std::string& path);
  void Forget(const std::string& path);

  // The persistent memo (see stat_memo.hpp). A memo that cannot be read is
  // an error for the log only: the hasher then starts empty. SaveMemo writes
  // atomically and only when an entry changed since the last load or save.
  [[nodiscard]] Status LoadMemo(const std::string& file);
  [[nodiscard]] Status SaveMemo(const std::string& file);
  // Drops the entries of files that no longer exist.
  void PruneMemo();

  // Number of times a file was actually read (for tests and benchmarks).
  int64_t Reads() const;
  // Tests shrink the window to see the memo at work on files just written.
  void SetRacyWindow(int64_t ns);

 private:
  mutable std::shared_mutex mu_;
  StatMemo memo_;
  bool dirty_ = false;
  std::atomic<int64_t> reads_{0};
  std::atomic<int64_t> racyWindowNs_{kRacyWindowNs};
  int64_t racyWindowNs() const;
};

}  // namespace quillmere::cache

#pragma once
// The per-run memo of file content hashes (SHA-256). Every content hash the cache takes goes
// through FileHasher, so a persistent stat memo kept beside the cache file can later wrap the same
// two calls without touching the cache logic.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/path_list.hpp"
#include "base/result.hpp"
#include "cache/identities.hpp"
#include "cache/memo_table.hpp"
#include "state/stat_memo.hpp"

namespace quillmere::cache {

using state::FileStamp;
using state::IsRacy;
using state::StampOf;
using state::StatMemoEntry;
using state::StatMemoIndex;
using state::StatMemoRecord;

// Reports why files[index] could not be looked at.
using FileError = std::function<void(size_t index, const Error& error)>;

// The per-run memo of content hashes.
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
//
// Entries are keyed by the path relative to the base directory (SetBase)
// for files below it, and by the absolute path otherwise. The memo read from
// disk is kept as it was read and looked up without locking; what this run
// learns lives beside it and shadows it.
class FileHasher {
 public:
  // Window covering coarse kernel clocks and filesystems with 1-2 s timestamps.
  static constexpr int64_t kRacyWindowNs = 3'000'000'000;

  FileHasher() = default;
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The directory that keys are relative to; set before LoadMemo.
  void SetBase(const std::string& dir);

  // The file's content hash, from the memo when the file is unchanged.
  [[nodiscard]] Result<std::string> Hash(const std::string& path);
  // Reads and hashes the file whatever the memo says, then refreshes it.
  [[nodiscard]] Result<std::string> HashFresh(const std::string& path);
  // True when the memo holds `hash` for path and stat still agrees with it:
  // the file is known to have that content without reading or copying
  // anything. False says nothing; Hash then gives the answer.
  bool Matches(const std::string& path, std::string_view hash);
  // Matches for a path below the base whose key (its path relative to the
  // base, clean) the caller has at hand already.
  bool MatchesBelow(const std::string& path, std::string_view key, std::string_view hash);
  const std::string& base() const { return base_; }
  // The file's identity now: from the memo when stat agrees with it (one
  // stat, no read), otherwise read and remembered. Fails for a file that is
  // not a regular file or that changed while it was read.
  [[nodiscard]] Result<FileIdentity> Identify(const std::string& path);
  // Identify without the memo: always reads the file.
  [[nodiscard]] Result<FileIdentity> IdentifyFresh(const std::string& path);
  // Whether the file still has the identity `before`: the same stamp, or,
  // when the stamp cannot vouch for it, the same content.
  bool Unchanged(const std::string& path, const FileIdentity& before);
  // Identify (IdentifyFresh with `fresh`) over many files on up to
  // `threads` threads: one entry per path, empty where the file could not
  // be told (onError says why). Files of one directory are opened relative
  // to it, and what is learnt is merged under one lock per slice. Unlike
  // Identify, a file that changes while it is read is not refused unless
  // `fresh`: its new stamp already tells every later check that it changed.
  // The identities refer to the memo's entries where it holds them, so
  // they are valid while this hasher lives.
  Identities IdentifyAll(PathsView paths, size_t threads, bool fresh = false,
                         const FileError& onError = {});
  // Unchanged for paths[begin, end), into out[i]; files without an
  // identity are not. Files of one directory are stat'ed relative to it.
  void UnchangedIn(PathsView paths, const Identities& before, size_t begin, size_t end,
                   std::vector<uint8_t>& out);
  void Forget(const std::string& path);

  // The persistent memo (see stat_memo.hpp). A memo that cannot be read is
  // an error for the log only: the hasher then starts empty. SaveMemo writes
  // atomically and only when an entry changed since the last load or save.
  [[nodiscard]] Status LoadMemo(const std::string& file);
  // LoadMemo with the file already read and indexed; a failed read is
  // passed on as LoadMemo would return it.
  // `verified` (one flag per slot of the memo, or empty) marks the entries
  // whose stamp was found unchanged by a stat taken earlier in this run
  // (VerifyStatMemo): Matches trusts those without a stat of its own until
  // DropVerified.
  [[nodiscard]] Status AdoptMemo(Result<StatMemoIndex> memo, std::vector<uint8_t> verified = {});
  // From now on files may change (a tool is about to run): every check
  // takes its own stat again.
  void DropVerified() { verifiedValid_.store(false, std::memory_order_release); }
  [[nodiscard]] Status SaveMemo(const std::string& file);
  // For a run about a few named files: the memo, whose size follows the
  // repository, is neither read nor written; those files are read instead.
  void LeaveMemoAlone() { memoOff_ = true; }
  // Drops the entries of files that no longer exist.
  void PruneMemo();

  // Number of times a file was actually read (for tests and benchmarks).
  int64_t Reads() const;
  // Tests shrink the window to see the memo at work on files just written.
  void SetRacyWindow(int64_t ns);
  int64_t RacyWindow() const { return racyWindowNs(); }

 private:
  struct Known {
    FileStamp stamp;
    std::string_view hash;  // valid while the lookup's owner holds it
    int64_t slot = -1;      // the memo slot of an entry read from disk
    size_t entry = 0;       // otherwise the index of the entry learnt
  };
  // The memo entry for key: loaded entries by view, learnt ones copied into
  // `hashBuf`.
  std::optional<Known> lookup(std::string_view key, HexHash& hashBuf) const;
  // Records what reading the file of key found: its stamp and hash, or,
  // without a stamp, that nothing is known (mu_ held exclusively). Returns
  // the reference an identity of that content may keep (Identities), or
  // kNone.
  uint32_t learn(std::string_view key, const FileStamp* stamp, std::string_view hash);
  // The identities `refs` stand for (see Identities::resolve).
  friend class Identities;
  void resolve(const uint32_t* refs, size_t n, const std::vector<FileIdentity>& own,
               std::optional<FileIdentity>* out) const;
  std::string_view keyOf(const std::string& path, std::string& buf) const;
  std::string pathOf(std::string_view key) const;
  void supersede(std::string_view key);
  int64_t racyWindowNs() const;

  std::string base_;
  std::string baseSlash_;

  // As read from disk; fixed after LoadMemo except for the superseded flags.
  StatMemoIndex loaded_;
  std::unique_ptr<std::atomic<bool>[]> superseded_;
  std::vector<uint8_t> verified_;
  std::atomic<bool> verifiedValid_{false};

  mutable std::shared_mutex mu_;  // guards learnt_ and dirty_
  MemoTable learnt_;
  std::atomic<bool> anyLearnt_{false};
  bool dirty_ = false;
  bool memoOff_ = false;
  std::atomic<int64_t> reads_{0};
  std::atomic<int64_t> racyWindowNs_{kRacyWindowNs};
};

}  // namespace quillmere::cache

#pragma once
// The stat memo: a small file beside a project's cache file that remembers,
// for each file hashed by an earlier run, what stat said about it and its
// content hash. A later run takes the hash from here when stat still says
// the same, so a warm run reads no unchanged file.
//
// Format: a sealed file (state/store.hpp) "quillmere-stat 3", whose body
// has, integers little-endian:
//   u64 written-at (ns since epoch)  when the writer started writing
//   u64 entry count
//   per entry: u32 path length, path bytes, i64 size, i64 mtime ns,
//              i64 ctime ns, u64 inode, u64 device, 64 bytes hex hash
// Entries are written in ascending byte order of their keys. A key is the
// file's path relative to the memo's base directory (the project), or the
// absolute path of a file elsewhere.
// Anything else (short, long, bad magic, bad checksum) is rejected whole: the
// memo only ever saves time, so a damaged one is rebuilt, never trusted.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stamp.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"

namespace quillmere::state {

// What stat says about a file's identity and last change. Two equal stamps
// mean the content is unchanged unless the file was rewritten within the
// timestamp granularity of its last change (see FileHasher).
using fs::FileStamp;
using fs::StampOf;

// A file whose mtime or ctime lies within windowNs before atNs (or later)
// may change again without its stamp moving (coarse clocks, filesystems
// with 1-2 s timestamps), so a hash taken or saved at atNs is not trusted.
bool IsRacy(const FileStamp& stamp, int64_t atNs, int64_t windowNs);

// A remembered content hash and the stamp the file had when it was read.
struct StatMemoEntry {
  FileStamp stamp;
  std::string hash;
};

// One entry of a memo as read: views into the memo's bytes.
struct StatMemoRecord {
  std::string_view key;
  FileStamp stamp;
  std::string_view hash;
};

// A memo file read into memory and indexed for lookups by key. Built by
// ReadStatMemoIndex (stat_memo.hpp), possibly ahead of time on another
// thread, and then handed to a FileHasher. Entries are parsed from the
// file's bytes when asked for, so indexing allocates only a table of
// offsets. A slot is an entry's number in key order.
class StatMemoIndex {
 public:
  StatMemoIndex() = default;
  StatMemoIndex(fs::FileBytes file, std::vector<uint32_t> offsets)
      : file_(std::move(file)), offsets_(std::move(offsets)) {}

  // The slot holding key, or -1 when absent.
  int64_t find(std::string_view key) const;
  size_t slotCount() const { return offsets_.size(); }
  bool used(size_t) const { return true; }
  // The entry in a slot; its views point into the file's bytes.
  StatMemoRecord at(size_t slot) const { return recordAt(offsets_[slot]); }
  // Where the entry in a slot starts in the file.
  uint32_t offsetOf(size_t slot) const { return offsets_[slot]; }
  // The key, and the whole entry, of the entry starting at `offset`.
  std::string_view keyAt(uint32_t offset) const;
  StatMemoRecord recordAt(uint32_t offset) const;
  // The whole memo file.
  std::string_view bytes() const { return file_.bytes(); }
  size_t size() const { return offsets_.size(); }

 private:
  fs::FileBytes file_;
  // Each entry's offset in the file, in key order; of a repeated key only
  // the later one.
  std::vector<uint32_t> offsets_;
};

// Builds the bytes of a memo from records in any order.
std::string EncodeStatMemoRecords(std::vector<StatMemoRecord> records, int64_t writtenAtNs);

// The bytes of one entry, appended to out.
void AppendStatMemoEntry(std::string& out, const StatMemoRecord& r);
// How many bytes the entry of `key` takes.
size_t StatMemoEntrySize(std::string_view key);

// Writes the memo file of `count` entries whose bytes, in key order, are
// the pieces of `entries` put together: runs of entries can be written
// straight from the loaded memo they come from.
[[nodiscard]] Status WriteStatMemo(const std::string& file, int64_t writtenAtNs, uint64_t count,
                                   const std::vector<std::string_view>& entries);
// The same with the entries' `size` bytes handed over by `produce`, which
// is called twice (see WriteSealedStream).
[[nodiscard]] Status WriteStatMemoStream(
    const std::string& file, int64_t writtenAtNs, uint64_t count, size_t size,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// Reads a memo without copying it: the records view `bytes`. Entries that
// were racy when it was written are left out: a file whose mtime or ctime
// lies within windowNs of the write time may have changed again without its
// stamp moving.
[[nodiscard]] Result<std::vector<StatMemoRecord>> ParseStatMemo(std::string_view bytes,
                                                                int64_t windowNs);

// Reads a memo file and indexes it; entries racy at writing are left out.
// A missing file gives an empty index; any other failure an error (the file
// is then to be rewritten).
[[nodiscard]] Result<StatMemoIndex> ReadStatMemoIndex(const std::string& file, int64_t windowNs);

// A stamp taken earlier in this run (by a walk of the tree) for the file
// `name` in `dir` (relative to the memo's base directory, "" for the base
// itself); nothing when none was taken or the file is not a regular file.
using SeenStamp =
    std::function<std::optional<FileStamp>(std::string_view dir, std::string_view name)>;

// Stats the files of the memo's entries whose key lies below `relDir`
// ("" for all; keys relative to baseDir), side by side on up to `threads`
// threads, and returns one flag per slot: set where the file's stamp is the
// one remembered. With `seen`, its stamps stand in for the stats.
std::vector<uint8_t> VerifyStatMemo(const StatMemoIndex& memo, const std::string& baseDir,
                                    std::string_view relDir, size_t threads,
                                    const SeenStamp& seen = {});

// The stat memo beside a cache file, "<dir>/<base>.stat".
std::string StatMemoFile(const std::string& cacheFile);

}  // namespace quillmere::state

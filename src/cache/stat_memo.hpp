#pragma once
// The stat memo: a small file beside a project's cache file that remembers,
// for each file hashed by an earlier run, what stat said about it and its
// content hash. A later run takes the hash from here when stat still says
// the same, so a warm run reads no unchanged file.
//
// Format (version 2), integers little-endian:
//   "QMSTAT2\n"                      magic and version
//   u64 written-at (ns since epoch)  when the writer started writing
//   u64 entry count
//   per entry: u32 path length, path bytes, i64 size, i64 mtime ns,
//              i64 ctime ns, u64 inode, u64 device, 64 bytes hex hash
//   u64 checksum of everything before
// Entries are written in ascending byte order of their keys. A key is the
// file's path relative to the memo's base directory (the project), or the
// absolute path of a file elsewhere.
// Anything else (short, long, bad magic, bad checksum) is rejected whole: the
// memo only ever saves time, so a damaged one is rebuilt, never trusted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "cache/hashing.hpp"

namespace quillmere::cache {

std::string EncodeStatMemo(const StatMemo& memo, int64_t writtenAtNs);

// Builds the bytes of a memo from records in any order.
std::string EncodeStatMemoRecords(std::vector<StatMemoRecord> records, int64_t writtenAtNs);

// The bytes of one entry, appended to out.
void AppendStatMemoEntry(std::string& out, const StatMemoRecord& r);
// How many bytes the entry of `key` takes.
size_t StatMemoEntrySize(std::string_view key);

// Writes a memo of `count` entries whose bytes, in key order, are the
// pieces of `entries` put together: runs of entries can be written straight
// from the loaded memo they come from.
[[nodiscard]] Status WriteStatMemo(fs::FdWriter& out, int64_t writtenAtNs, uint64_t count,
                                   const std::vector<std::string_view>& entries);

// Reads a memo without copying it: the records view `bytes`. Entries that
// were racy when it was written are left out (see DecodeStatMemo).
[[nodiscard]] Result<std::vector<StatMemoRecord>> ParseStatMemo(std::string_view bytes,
                                                                int64_t windowNs);

// Decodes a memo and keeps only the entries that were not racy when it was
// written: a file whose mtime or ctime lies within windowNs of the write time
// may have changed again without its stamp moving.
[[nodiscard]] Result<StatMemo> DecodeStatMemo(std::string_view bytes, int64_t windowNs);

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

// "<dir>/<base><ext>" for the cache file "<dir>/<base>.msgpack": the files
// kept beside a project's cache.
std::string CacheSiblingFile(const std::string& cacheFile, std::string_view ext);
// The stat memo, "<dir>/<base>.stat".
std::string StatMemoFile(const std::string& cacheFile);

}  // namespace quillmere::cache

#pragma once
// The entries that runs recorded over a result cache file without
// rewriting it: a run that records a few files writes them here, beside
// the file, and the next runs read them over it until a larger save folds
// them in. Sealed, and tied to the stamp of the cache file and to its
// invalidation key: a journal left over another version of the file, or
// a damaged one, is never used.
//
// Body: the cache file's stamp (as in state/cache_slots), then the entries
// as one cache file value (state/cache_file) with the same key.
#include <optional>
#include <string>

#include "base/file_stamp.hpp"
#include "base/result.hpp"
#include "state/cache_file.hpp"

namespace quillmere::state {

// The journal at `path` when it is whole and was written over the cache
// file whose stamp is `of` and whose invalidation key is `key`.
std::optional<CacheFile> ReadCacheJournal(const std::string& path, const fs::FileStamp& of,
                                          std::string_view key);
// Writes `entries` (their key and project path those of the cache file) as
// the journal over the cache file with stamp `of`, atomically.
[[nodiscard]] Status WriteCacheJournal(const std::string& path, const fs::FileStamp& of,
                                       const CacheFile& entries);

}  // namespace quillmere::state

#pragma once
// The persisted content of one project cache and its MessagePack codec.
//
// The file holds exactly one value: CacheFile as an array of its four fields
// [InvalidationKey, ProjectPath, LastPruned, Entries], LastPruned as a
// timestamp extension (type -1) in its smallest form, Entries as a map from
// relative path to FileEntry arrays [ContentHash, Lint, Fix]. Strings, arrays
// and maps use the smallest form that holds their length.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillmere::cache {

using TimePoint = std::chrono::system_clock::time_point;

struct FileEntry {
  std::string ContentHash;        // lower-case hex SHA-256 of the content
  std::vector<std::string> Lint;  // tools whose lint passed on that content
  std::vector<std::string> Fix;   // tools whose fix ran successfully on it
  bool operator==(const FileEntry&) const = default;
};

struct CacheFile {
  std::string InvalidationKey;
  std::string ProjectPath;
  TimePoint LastPruned;
  // Keyed by the path relative to ProjectPath.
  std::map<std::string, FileEntry> Entries;
  bool operator==(const CacheFile&) const = default;
};

[[nodiscard]] Result<std::string> EncodeCacheFile(const CacheFile& file);

// Decodes bytes written by EncodeCacheFile. Anything else (truncated data,
// trailing bytes, wrong shapes or types, absurd declared sizes) is an error;
// nil lists and a nil map read as empty.
[[nodiscard]] Result<CacheFile> DecodeCacheFile(std::string_view bytes);

}  // namespace quillmere::cache

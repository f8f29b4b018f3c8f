#pragma once
// The persisted content of one project cache and its MessagePack codec.
//
// The file holds exactly one value: CacheFile as an array of its four fields
// [InvalidationKey, ProjectPath, LastPruned, Entries], LastPruned as a
// timestamp extension (type -1) in its smallest form, Entries as a map from
// relative path to FileEntry arrays [ContentHash, Lint, Fix]. Strings, arrays
// and maps use the smallest form that holds their length.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "state/changed_entries.hpp"
#include "state/msgpack.hpp"

namespace quillmere::state {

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
// The same bytes written as they are made, so that a large cache is never
// held twice.
[[nodiscard]] Status EncodeCacheFileTo(const CacheFile& file, fs::FdWriter& out);

// Decodes bytes written by EncodeCacheFile (through CacheFileView, the one
// reader). Anything else (truncated data, trailing bytes, wrong shapes or
// types, absurd declared sizes) is an error; nil lists and a nil map read as
// empty, and a repeated entry keeps the last of its values.
[[nodiscard]] Result<CacheFile> DecodeCacheFile(std::string_view bytes);

// A cache file read for lookups only: entries are found in the file's own
// bytes, so a run that changes nothing allocates nothing per entry.
class CacheFileView {
 public:
  [[nodiscard]] static Result<std::unique_ptr<CacheFileView>> Open(std::string bytes);
  // The same over a file read whole, which the view keeps.
  [[nodiscard]] static Result<std::unique_ptr<CacheFileView>> Open(fs::FileBytes file);
  ~CacheFileView();
  CacheFileView(const CacheFileView&) = delete;
  CacheFileView& operator=(const CacheFileView&) = delete;

  const std::string& InvalidationKey() const { return invalidationKey_; }
  TimePoint LastPruned() const { return lastPruned_; }
  // How many entries the file holds.
  size_t Size() const { return slots_.size(); }
  // False when the entries are not in ascending order (a file we did not
  // write): lookups then need the decoded form.
  bool Searchable() const { return searchable_; }
  // The content hash recorded for rel when its entry lists tool among its
  // lint (or fix) tools.
  std::optional<std::string_view> FindHashListing(std::string_view rel, std::string_view tool,
                                                  bool fix) const;
  // rel's whole entry, if there is one.
  std::optional<FileEntry> FindEntry(std::string_view rel) const;
  // The whole record, entries in any order.
  CacheFile Decode() const;
  // Writes the file with `changed` entries put in place of (or beside) its
  // own. Entries left alone go out as they are, straight from the view's
  // bytes, so for a file we wrote the result is what EncodeCacheFile writes
  // for the merged record. Needs a Searchable view.
  [[nodiscard]] Status WriteWith(const ChangedEntries& changed, fs::FdWriter& out) const;

 private:
  CacheFileView() = default;
  const char* find(std::string_view rel) const;
  // Checks bytes_ (set by the caller) whole, indexes its entries and fills
  // in the header fields.
  [[nodiscard]] static Result<std::unique_ptr<CacheFileView>> index(
      std::unique_ptr<CacheFileView> v);

  std::string owned_;
  fs::FileBytes read_;
  std::string_view bytes_;
  std::vector<uint32_t> slots_;  // where each entry (its key) starts, in file order
  std::string invalidationKey_;
  std::string projectPath_;
  TimePoint lastPruned_;
  bool searchable_ = true;
};

}  // namespace quillmere::state

#pragma once
// The persisted content of one project cache and its MessagePack codec.
//
// The file holds exactly one value: CacheFile as an array of its four fields
// [InvalidationKey, ProjectPath, LastPruned, Entries], LastPruned as a
// timestamp extension (type -1) in its smallest form, Entries as a map from
// relative path to FileEntry arrays [ContentHash, Lint, Fix]. Strings, arrays
// and maps use the smallest form that holds their length.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stamp.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "state/cache_slots.hpp"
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

// Where the entries of a file being written start, in file order, with
// their keys (views into what is being written); for CacheSlots::Write.
struct EntrySlots {
  std::vector<std::string_view> keys;
  std::vector<uint32_t> offsets;
};

[[nodiscard]] Result<std::string> EncodeCacheFile(const CacheFile& file);
// The same bytes written as they are made, so that a large cache is never
// held twice; with `slots`, where each entry went.
[[nodiscard]] Status EncodeCacheFileTo(const CacheFile& file, fs::FdWriter& out,
                                       EntrySlots* slots = nullptr);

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
  // The same over an open file (the view takes fd) whose entries are found
  // through `slots` (made for this file: see CacheSlots::Read): only its
  // head is read now, and each lookup reads the one entry it finds. The
  // whole file is read only for Decode and WriteWith.
  [[nodiscard]] static Result<std::unique_ptr<CacheFileView>> OpenProbed(int fd, std::string name,
                                                                         int64_t size,
                                                                         CacheSlots slots);
  ~CacheFileView();
  CacheFileView(const CacheFileView&) = delete;
  CacheFileView& operator=(const CacheFileView&) = delete;

  const std::string& InvalidationKey() const { return invalidationKey_; }
  TimePoint LastPruned() const { return lastPruned_; }
  // How many entries the file holds.
  size_t Size() const;
  // False when the entries are not in ascending order (a file we did not
  // write): lookups then need the decoded form.
  bool Searchable() const { return searchable_; }
  // The content hash recorded for rel when its entry lists tool among its
  // lint (or fix) tools: in the view's bytes, or in `scratch` for an entry
  // read from the file.
  std::optional<std::string_view> FindHashListing(std::string_view rel, std::string_view tool,
                                                  bool fix, std::string& scratch) const;
  // rel's whole entry, if there is one.
  std::optional<FileEntry> FindEntry(std::string_view rel) const;
  // The whole record, entries in any order (none when a probed file can no
  // longer be read whole).
  CacheFile Decode() const;
  // Each entry's key and where it starts, in file order (for CacheSlots::Write).
  void Slots(std::vector<std::string_view>& keys, std::vector<uint32_t>& offsets) const;
  bool Probed() const { return fd_ >= 0; }
  // Writes the file with `changed` entries put in place of (or beside) its
  // own. Entries left alone go out as they are, straight from the view's
  // bytes, so for a file we wrote the result is what EncodeCacheFile writes
  // for the merged record. Needs a Searchable view.
  // With `slots`, where each entry went.
  [[nodiscard]] Status WriteWith(const ChangedEntries& changed, fs::FdWriter& out,
                                 EntrySlots* slots = nullptr) const;

 private:
  CacheFileView() = default;
  const char* find(std::string_view rel) const;
  // rel's entry read from a probed file into `chunk` (starting there), or
  // where it starts in bytes_ once the file was read whole; an empty view
  // when there is none.
  std::string_view entry(std::string_view rel, std::string& chunk) const;
  // Reads a probed file whole, once; false when it cannot be.
  bool whole() const;
  // Checks bytes_ (set by the caller) whole, indexes its entries and fills
  // in the header fields.
  [[nodiscard]] static Result<std::unique_ptr<CacheFileView>> index(
      std::unique_ptr<CacheFileView> v);
  // The header fields of a cache file, in its bytes.
  struct Header {
    std::string_view key, project;
    TimePoint lastPruned;
    uint32_t count = 0;
  };
  // Checks bytes_ whole and indexes its entries into slots_ (searchable_
  // too); the header is left to the caller.
  [[nodiscard]] Status scan(Header& h) const;
  // The header of a cache file of `total` bytes, leaving sc at the first
  // entry.
  [[nodiscard]] static Status scanHeader(Scanner& sc, size_t total, Header& h);
  // One entry's key and value, as scan checks them.
  static bool scanEntry(Scanner& sc, std::string_view& rel);

  // A probed file's are filled in once, by whole().
  mutable std::string owned_;
  fs::FileBytes read_;
  mutable std::string_view bytes_;
  mutable std::vector<uint32_t> slots_;  // where each entry (its key) starts, in file order
  std::string invalidationKey_;
  std::string projectPath_;
  TimePoint lastPruned_;
  mutable bool searchable_ = true;
  // A probed file: its descriptor, name, size and slots, and whether (and
  // how) it was read whole since.
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;
  std::optional<CacheSlots> probe_;
  mutable std::once_flag wholeOnce_;
  mutable std::atomic<bool> wholeRead_{false};
  mutable bool wholeFailed_ = false;
};

}  // namespace quillmere::state

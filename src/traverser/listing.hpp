#pragma once
// The raw entries of one directory as a walk read them, with the directory's
// stamp taken just before, so that a later walk can take them again instead
// of reading a directory whose stamp has not moved. Only the entries are
// remembered: which of them are listed (ignore rules, tracked files) is
// decided afresh by every walk, and files are stat'ed by every walk.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "traverser/file_stats.hpp"

namespace quillmere::traverser {

// A name is always followed by a NUL where it is kept, so that it can be
// handed to the system as it is.
struct DirEntry {
  std::string_view name;
  unsigned char type;  // DT_* of the directory entry, DT_UNKNOWN resolved by stat
  bool isDir() const;
};

// One directory as a walk saw it. The names of entries read afresh live in
// `names`; recalled ones in the storage of the listings they came from.
struct ListedDir {
  std::string rel;  // relative to the root, "." for the root
  FileStat stamp;
  std::vector<DirEntry> entries;  // in name order
  std::vector<char> names;
  bool recalled = false;
};

// Listings an earlier walk read. Recall gives the entries of `rel` (in name
// order, viewing storage the recall owns) only when they were read with the
// directory at exactly `stamp` and that stamp was not too recent to vouch
// for them.
class ListingRecall {
 public:
  virtual ~ListingRecall() = default;
  virtual bool Recall(std::string_view rel, const FileStat& stamp,
                      std::vector<DirEntry>& out) const = 0;
  // How many directories it remembers.
  virtual size_t size() const = 0;
};

// What one walk from the root read, to remember for the next: every
// directory it entered, in ascending order of `rel`.
struct Listings {
  std::vector<ListedDir> dirs;
  size_t recalled = 0;  // how many were taken from `from`
  std::shared_ptr<const ListingRecall> from;
  // True when remembering them again would store something else: a
  // directory was read afresh, or a remembered one was not entered.
  bool changed() const;
};

// Reads the entries of the open directory `dfd` (at `path`, for errors) into
// `out`, in name order. The raw entries go through a buffer each thread
// keeps, so reading allocates only the names.
Status ReadEntries(int dfd, const std::string& path, ListedDir& out);

}  // namespace quillmere::traverser

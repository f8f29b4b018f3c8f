/*
 * Stores the entries of walked directories as one sealed body and reads them back for lookup. The
 * writer appends each directory's record and its entries to a string, and puts the time and the
 * directory count in front only in Write, when the count is final. The reader checks the whole
 * body but copies no names: paths and entries are views into the file's bytes, which the index
 * shares ownership of, so copies of an index stay valid. Find is a binary search, so the reader
 * insists on ascending paths.
 */
#include "state/dir_listing.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-dirs 1";

// Reads the decimal number that `text` starts with, up to `end`, and drops
// it and the separator from `text`.
template <typename T>
bool number(std::string_view& text, char end, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end test comes before `*p`, so a number running to the last byte fails instead of being
  // read past.
  if (ec != std::errc() || p == text.data() + text.size() || *p != end) return false;
  text.remove_prefix(static_cast<size_t>(p - text.data()) + 1);
  return true;
}

}  // namespace

const DirListingIndex::Dir* DirListingIndex::Find(std::string_view rel) const {
  auto it = std::lower_bound(dirs_.begin(), dirs_.end(), rel,
                             [](const Dir& d, std::string_view k) { return d.rel < k; });
  return it != dirs_.end() && it->rel == rel ? &*it : nullptr;
}

Result<DirListingIndex> ReadDirListings(const std::string& file, int64_t windowNs) {
  auto read = fs::FileBytes::Open(file);
  if (!read) {
    if (read.error().kind() == ErrorKind::NotFound) return DirListingIndex();
    return Fail(read.error());
  }
  DirListingIndex out;
  out.file_ = std::make_shared<const fs::FileBytes>(std::move(*read));
  auto bad = [](const char* why) {
    return Fail(std::string("invalid directory listings: ") + why);
  };
  auto body = Unseal(out.file_->bytes(), kMagic);
  if (!body) return bad("unknown format or checksum mismatch");
  std::string_view rest = *body;
  int64_t writtenAt = 0;
  uint64_t count = 0;
  if (!number(rest, '\n', writtenAt) || !number(rest, '\n', count)) return bad("bad header");
  // A loose bound that keeps a damaged count from reserving far beyond the file's size: 100 bytes
  // left allow at most 50.
  if (count > rest.size() / 2) return bad("directory count out of range");
  out.dirs_.reserve(count);
  std::string_view previous;
  for (uint64_t i = 0; i < count; ++i) {
    DirListingIndex::Dir d;
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos || nul == 0) return bad("truncated directory");
    d.rel = rest.substr(0, nul);
    if (i > 0 && !(previous < d.rel)) return bad("directories out of order");
    previous = d.rel;
    rest.remove_prefix(nul + 1);
    auto& s = d.stamp;
    if (!number(rest, ' ', s.size) || !number(rest, ' ', s.mtimeNs) ||
        !number(rest, ' ', s.ctimeNs) || !number(rest, ' ', s.inode) ||
        !number(rest, ' ', s.device) || !number(rest, '\n', d.count))
      return bad("bad directory stamp");
    const char* start = rest.data();
    for (uint32_t e = 0; e < d.count; ++e) {
      nul = rest.find('\0');
      // The NUL must follow a type byte and at least one byte of name, which lets ForEachEntry
      // slice entries without checks.
      if (nul == std::string_view::npos || nul < 2) return bad("truncated entry");
      rest.remove_prefix(nul + 1);
    }
    d.entries = std::string_view(start, static_cast<size_t>(rest.data() - start));
    // Racy directories are still parsed and order-checked, as the next record starts where their
    // entries end.
    if (!IsRacy(d.stamp, writtenAt, windowNs)) out.dirs_.push_back(d);
  }
  if (!rest.empty()) return bad("trailing bytes");
  return out;
}

// The caller must follow with exactly `count` calls of Entry, because the reader finds the next
// directory by counting entries.
void DirListingWriter::Dir(std::string_view rel, const FileStamp& stamp, uint32_t count) {
  body_ += rel;
  body_ += '\0';
  fmt::format_to(std::back_inserter(body_), "{} {} {} {} {} {}\n", stamp.size, stamp.mtimeNs,
                 stamp.ctimeNs, stamp.inode, stamp.device, count);
  ++dirs_;
}

void DirListingWriter::Entry(std::string_view name, unsigned char type) {
  // DT_DIR (4) is stored as '4' and DT_LNK (10) as ':'; reading subtracts '0' again.
  body_ += static_cast<char>('0' + type);
  body_ += name;
  body_ += '\0';
}

Status DirListingWriter::Write(const std::string& file, int64_t writtenAtNs) const {
  std::string head = fmt::format("{}\n{}\n", writtenAtNs, dirs_);
  return WriteSealed(file, kMagic, {head, body_});
}

}  // namespace quillmere::state

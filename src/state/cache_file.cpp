#include "state/cache_file.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

#include <msgpack.hpp>

namespace quillmere::state {

namespace {

// The packer writes straight into the string that is returned, or through
// to a file when one is given.
struct StringSink {
  std::string bytes;
  fs::FdWriter* out = nullptr;
  size_t written = 0;
  EntrySlots* slots = nullptr;
  // Notes that rel's entry starts `ahead` bytes past what was written.
  // Room for `n` entries' slots at once: grown by doubling, the two lists
  // would briefly hold half as much again at the end of a large save.
  void reserve(size_t n) {
    if (!slots) return;
    slots->keys.reserve(n);
    slots->offsets.reserve(n);
  }
  void entryAt(std::string_view rel, size_t ahead = 0) {
    if (!slots) return;
    slots->keys.push_back(rel);
    slots->offsets.push_back(static_cast<uint32_t>(written + ahead));
  }
  void write(const char* p, size_t n) {
    written += n;
    if (out)
      out->write(p, n);
    else
      bytes.append(p, n);
  }
};
using Packer = msgpack::packer<StringSink>;

constexpr int64_t kNsPerSec = 1'000'000'000;
// MessagePack lengths and counts are at most 32 bits wide. The same limit on a whole file lets
// index keep offsets as uint32_t.
constexpr size_t kMaxLen = std::numeric_limits<uint32_t>::max();

Status packStr(Packer& pk, std::string_view s) {
  if (s.size() > kMaxLen)
    return Fail("string of " + std::to_string(s.size()) + " bytes is too long");
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
  return Ok();
}

Status packStrList(Packer& pk, const std::vector<std::string>& list) {
  if (list.size() > kMaxLen) return Fail("list too long");
  pk.pack_array(static_cast<uint32_t>(list.size()));
  for (const auto& s : list) TRY(packStr(pk, s));
  return Ok();
}

// Seconds and nanoseconds since the epoch, the nanoseconds always in
// [0, 1e9) as the timestamp extension requires (earlier times have negative
// seconds). The timespec packer picks the 32-, 64- or 96-bit form.
struct timespec splitTime(TimePoint tp) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  int64_t sec = ns / kNsPerSec;
  int64_t nsec = ns % kNsPerSec;
  // Division rounds toward zero, so one nanosecond before the epoch gives sec 0 and nsec -1;
  // borrowing a second makes that -1 and 999999999.
  if (nsec < 0) {
    nsec += kNsPerSec;
    --sec;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(nsec);
  return ts;
}

// Ends with the head of the map only: the caller must then pack exactly `entries` keys and values,
// or the file will not parse.
Status packHeader(Packer& pk, const std::string& key, const std::string& project,
                  TimePoint lastPruned, size_t entries) {
  if (entries > kMaxLen) return Fail("too many entries");
  pk.pack_array(4);
  TRY(packStr(pk, key));
  TRY(packStr(pk, project));
  pk.pack(splitTime(lastPruned));
  pk.pack_map(static_cast<uint32_t>(entries));
  return Ok();
}

Status packEntry(Packer& pk, std::string_view rel, const FileEntry& e) {
  TRY(packStr(pk, rel));
  pk.pack_array(3);
  TRY(packStr(pk, e.ContentHash));
  TRY(packStrList(pk, e.Lint));
  TRY(packStrList(pk, e.Fix));
  return Ok();
}

// Big-endian, as MessagePack stores numbers; reading byte by byte works at any alignment and on
// any host byte order.
uint32_t load32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}
uint64_t load64(const char* p) { return (uint64_t{load32(p)} << 32) | load32(p + 4); }

// A slot is the offset of an entry's packed key. The result points into `bytes` and lives no
// longer than they do.
std::string_view keyAt(std::string_view bytes, uint32_t slot) {
  Scanner sc(bytes, slot);
  std::string_view key;
  (void)sc.str(key);
  return key;
}

// The value of the entry at `slot`, already checked by index: its hash, and
// its lint and fix lists given to the callbacks until one returns true.
template <typename Fn>
std::string_view readEntry(std::string_view bytes, uint32_t slot, Fn onTool) {
  Scanner sc(bytes, slot);
  std::string_view s;
  uint32_t n = 0;
  (void)(sc.str(s) && sc.array(n) && sc.str(s));
  // `s` held the entry's key first and was then overwritten by the hash.
  std::string_view hash = s;
  for (bool fix : {false, true})
    if (!sc.strList([&](std::string_view tool) { onTool(fix, tool); })) break;
  return hash;
}

}  // namespace

Result<TimePoint> DecodeTimestamp(std::string_view body) {
  const char* d = body.data();
  int64_t sec = 0;
  uint32_t nsec = 0;
  switch (body.size()) {
    case 4:
      sec = load32(d);
      break;
    case 8: {
      // The upper 30 bits are nanoseconds and the lower 34 are seconds: (5 << 34) | 7 gives nsec 5
      // and sec 7.
      uint64_t v = load64(d);
      nsec = static_cast<uint32_t>(v >> 34);
      sec = static_cast<int64_t>(v & 0x3ffffffffULL);
      break;
    }
    case 12:
      nsec = load32(d);
      sec = static_cast<int64_t>(load64(d + 4));
      break;
    default:
      return Fail("timestamp of " + std::to_string(body.size()) + " bytes");
  }
  if (nsec >= kNsPerSec) return Fail("timestamp nanoseconds out of range");
  // Before the epoch, whole seconds are counted one up and the nanoseconds
  // subtracted, so that the earliest time that fits is reached without an
  // intermediate overflow.
  int64_t whole = sec, part = nsec;
  // Undoes the borrow of splitTime: sec -1 with nsec 999999999 becomes whole 0 and part -1, which
  // is -1 ns.
  if (sec < 0 && nsec > 0) {
    whole = sec + 1;
    part = int64_t{nsec} - kNsPerSec;
  }
  int64_t ns = 0;
  if (__builtin_mul_overflow(whole, kNsPerSec, &ns) || __builtin_add_overflow(ns, part, &ns)) {
    return Fail("timestamp out of range");
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

namespace {

Status encodeInto(const CacheFile& file, StringSink& buf) {
  Packer pk(buf);
  TRY(packHeader(pk, file.InvalidationKey, file.ProjectPath, file.LastPruned, file.Entries.size()));
  for (const auto& [rel, e] : file.Entries) {
    buf.entryAt(rel);
    TRY(packEntry(pk, rel, e));
  }
  return Ok();
}

}  // namespace

Result<std::string> EncodeCacheFile(const CacheFile& file) {
  StringSink buf;
  TRY(encodeInto(file, buf));
  return std::move(buf.bytes);
}

Status EncodeCacheFileTo(const CacheFile& file, fs::FdWriter& out, EntrySlots* slots) {
  StringSink buf;
  buf.out = &out;
  buf.slots = slots;
  buf.reserve(file.Entries.size());
  return encodeInto(file, buf);
}

Result<CacheFile> DecodeCacheFile(std::string_view bytes) {
  auto view = TRY(CacheFileView::Open(std::string(bytes)));
  return view->Decode();
}

Result<std::unique_ptr<CacheFileView>> CacheFileView::Open(std::string bytes) {
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->owned_ = std::move(bytes);
  // Set only after the move: a short string keeps its characters inside the object, so a view
  // taken earlier would point at the old one. The view object itself stays put on the heap.
  v->bytes_ = v->owned_;
  return index(std::move(v));
}

Result<std::unique_ptr<CacheFileView>> CacheFileView::Open(fs::FileBytes file) {
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->read_ = std::move(file);
  v->bytes_ = v->read_.bytes();
  return index(std::move(v));
}

Result<std::unique_ptr<CacheFileView>> CacheFileView::index(std::unique_ptr<CacheFileView> v) {
  Header h;
  TRY(v->scan(h));
  v->invalidationKey_ = std::string(h.key);
  v->projectPath_ = std::string(h.project);
  v->lastPruned_ = h.lastPruned;
  return v;
}

Status CacheFileView::scanHeader(Scanner& sc, size_t total, Header& h) {
  uint32_t fields = 0;
  std::string_view body;
  int8_t type = 0;
  if (!sc.array(fields) || fields != 4) return Fail("cache is not an array of 4 fields");
  if (!sc.str(h.key)) return Fail("InvalidationKey is not a string");
  if (!sc.str(h.project)) return Fail("ProjectPath is not a string");
  if (!sc.ext(type, body) || type != -1) return Fail("LastPruned is not a timestamp");
  h.lastPruned = TRY(DecodeTimestamp(body));
  // Every entry takes at least two bytes, so no larger count is genuine.
  h.count = 0;
  if (!sc.nil() && !(sc.map(h.count) && h.count <= total / 2)) return Fail("Entries is not a map");
  return Ok();
}

bool CacheFileView::scanEntry(Scanner& sc, std::string_view& rel) {
  std::string_view hash;
  uint32_t n = 0;
  return sc.str(rel) && sc.array(n) && n == 3 && sc.str(hash) && sc.strList() && sc.strList();
}

Status CacheFileView::scan(Header& h) const {
  std::string_view b = bytes_;
  if (b.empty()) return Fail("empty file");
  if (b.size() > kMaxLen) return Fail("cache file of " + std::to_string(b.size()) + " bytes");
  Scanner sc(b, 0);
  TRY(scanHeader(sc, b.size(), h));
  slots_.clear();
  slots_.reserve(h.count);
  std::string_view previous;
  for (uint32_t i = 0; i < h.count; ++i) {
    auto slot = static_cast<uint32_t>(sc.pos() - b.data());
    std::string_view rel;
    if (!scanEntry(sc, rel)) {
      if (!Scanner(b, slot).str(rel)) return Fail("entry key is not a string");
      return Fail("entry " + std::string(rel) + ": not an array of 3 fields of strings");
    }
    // Sorted and without repeats, as EncodeCacheFile writes them.
    if (i > 0 && !(previous < rel)) searchable_ = false;
    previous = rel;
    slots_.push_back(slot);
  }
  if (!sc.done())
    return Fail(std::to_string(b.data() + b.size() - sc.pos()) + " bytes after the cache value");
  return Ok();
}

CacheFile CacheFileView::Decode() const {
  CacheFile c{invalidationKey_, projectPath_, lastPruned_, {}};
  if (!whole()) return c;
  for (uint32_t slot : slots_) {
    FileEntry e;
    e.ContentHash = readEntry(bytes_, slot, [&](bool fix, std::string_view tool) {
      (fix ? e.Fix : e.Lint).emplace_back(tool);
    });
    // Our own files list the entries in order, so each lands at the end.
    c.Entries.insert_or_assign(c.Entries.end(), std::string(keyAt(bytes_, slot)), std::move(e));
  }
  return c;
}

const char* CacheFileView::find(std::string_view rel) const {
  // Lookups mostly come in the file's own order (paths sorted), so the entry
  // after the one this thread found last is tried before a search.
  struct Hint {
    const CacheFileView* view = nullptr;
    size_t next = 0;
  };
  thread_local Hint hint;
  std::string_view b = bytes_;
  if (hint.view == this && hint.next < slots_.size() && keyAt(b, slots_[hint.next]) == rel)
    return b.data() + slots_[hint.next++];
  auto it = std::lower_bound(slots_.begin(), slots_.end(), rel,
                             [b](uint32_t s, std::string_view r) { return keyAt(b, s) < r; });
  if (it == slots_.end() || keyAt(b, *it) != rel) return nullptr;
  hint = {this, static_cast<size_t>(it - slots_.begin()) + 1};
  return b.data() + *it;
}

std::optional<std::string_view> CacheFileView::FindHashListing(std::string_view rel,
                                                               std::string_view tool, bool fix,
                                                               std::string& scratch) const {
  std::string_view at = entry(rel, scratch);
  if (at.empty()) return std::nullopt;
  bool listed = false;
  auto hash = readEntry(
      at, 0, [&](bool f, std::string_view t) { listed = listed || (f == fix && t == tool); });
  if (!listed) return std::nullopt;
  return hash;
}

std::optional<FileEntry> CacheFileView::FindEntry(std::string_view rel) const {
  std::string chunk;
  std::string_view at = entry(rel, chunk);
  if (at.empty()) return std::nullopt;
  FileEntry e;
  e.ContentHash = readEntry(
      at, 0, [&](bool fix, std::string_view tool) { (fix ? e.Fix : e.Lint).emplace_back(tool); });
  return e;
}

Status CacheFileView::WriteWith(const ChangedEntries& changed, fs::FdWriter& out,
                                EntrySlots* slots) const {
  if (!whole()) return Fail("cache file can no longer be read");
  if (!searchable_) return Fail("cache view is not searchable");
  StringSink buf;
  buf.out = &out;
  buf.slots = slots;
  const std::vector<uint32_t> order = changed.Sorted();
  size_t added = 0;
  for (uint32_t k : order)
    if (find(changed.KeyAt(k)) == nullptr) ++added;
  Packer pk(buf);
  buf.reserve(slots_.size() + added);
  TRY(packHeader(pk, invalidationKey_, projectPath_, lastPruned_, slots_.size() + added));
  // Both lists are in ascending key order: merge them, copying the bytes of
  // untouched entries (each its key up to the next entry's key) as they are,
  // a run of neighbours at a time.
  size_t runStart = 0, runEnd = 0;
  auto flushRun = [&] {
    if (runEnd > runStart) buf.write(bytes_.data() + runStart, runEnd - runStart);
    runStart = runEnd = 0;
  };
  size_t next = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    std::string_view key = keyAt(bytes_, slots_[i]);
    bool replaced = false;
    for (; next < order.size() && changed.KeyAt(order[next]).compare(key) <= 0; ++next) {
      flushRun();
      std::string_view rel = changed.KeyAt(order[next]);
      buf.entryAt(rel);
      TRY(packEntry(pk, rel, changed.At(order[next])));
      replaced = replaced || rel == key;
    }
    if (replaced) continue;
    size_t end = i + 1 < slots_.size() ? slots_[i + 1] : bytes_.size();
    if (runEnd != slots_[i]) {
      flushRun();
      runStart = slots_[i];
    }
    buf.entryAt(key, slots_[i] - runStart);
    runEnd = end;
  }
  flushRun();
  for (; next < order.size(); ++next) {
    buf.entryAt(changed.KeyAt(order[next]));
    TRY(packEntry(pk, changed.KeyAt(order[next]), changed.At(order[next])));
  }
  return Ok();
}

}  // namespace quillmere::state

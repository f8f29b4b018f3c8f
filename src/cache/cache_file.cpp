/*
 * Converts cache contents to and from MessagePack: a root array holding the invalidation key, the
 * project path, the prune time and a map from relative path to [hash, lint list, fix list].
 * DecodeCacheFile builds a full CacheFile, while CacheFileView keeps the bytes, notes in index
 * where each entry starts and answers lookups by binary search over those offsets. For writing,
 * EncodeCacheFile packs everything, and encodeWith merges changed entries into a view's bytes,
 * copying the rest undecoded. Searching and merging both need the entries in ascending key order,
 * which index tracks in searchable_.
 */
#include "cache/cache_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>

#include <msgpack.hpp>

namespace quillmere::cache {

namespace {

// The packer writes straight into the string that is returned, or through
// to a file when one is given.
struct StringSink {
  std::string bytes;
  // When set, nothing is collected in bytes, so a large file need not be held in memory a second
  // time.
  fs::FdWriter* out = nullptr;
  void write(const char* p, size_t n) {
    if (out)
      out->write(p, n);
    else
      bytes.append(p, n);
  }
};
using Packer = msgpack::packer<StringSink>;

constexpr int64_t kNsPerSec = 1'000'000'000;
// MessagePack lengths have at most 32 bits; sizes are checked against this before the narrowing
// casts, which would otherwise write a wrong length without an error.
constexpr size_t kMaxLen = std::numeric_limits<uint32_t>::max();

Status packStr(Packer& pk, const std::string& s) {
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
  if (nsec < 0) {
    nsec += kNsPerSec;
    --sec;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(nsec);
  return ts;
}

uint32_t load32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}
uint64_t load64(const char* p) { return (uint64_t{load32(p)} << 32) | load32(p + 4); }

// The timestamp extension's payload (type -1) in its 4-, 8- or 12-byte form.
Result<TimePoint> decodeTimestampBody(const char* d, uint32_t size) {
  int64_t sec = 0;
  uint32_t nsec = 0;
  switch (size) {
    case 4:
      sec = load32(d);
      break;
    case 8: {
      // The upper 30 bits hold the nanoseconds and the lower 34 bits the seconds, hence the shift
      // by 34 and the mask of 34 ones.
      uint64_t v = load64(d);
      nsec = static_cast<uint32_t>(v >> 34);
      sec = static_cast<int64_t>(v & 0x3ffffffffULL);
      break;
    }
    case 12:
      nsec = load32(d);
      // Only this form can carry negative seconds; the two shorter ones are unsigned.
      sec = static_cast<int64_t>(load64(d + 4));
      break;
    default:
      return Fail("timestamp of " + std::to_string(size) + " bytes");
  }
  // Thirty bits reach 1073741823, so even the 8-byte form can carry a value of a full second or
  // more.
  if (nsec >= kNsPerSec) return Fail("timestamp nanoseconds out of range");
  // Before the epoch, whole seconds are counted one up and the nanoseconds
  // subtracted, so that the earliest time that fits is reached without an
  // intermediate overflow.
  int64_t whole = sec, part = nsec;
  // With sec -2 and nsec 500000000 this gives whole -1 and part -500000000, together -1500000000
  // ns, the reverse of the example at splitTime.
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

Result<TimePoint> decodeTimestamp(const msgpack::object& o) {
  if (o.type != msgpack::type::EXT || o.via.ext.type() != -1)
    return Fail("LastPruned is not a timestamp");
  return decodeTimestampBody(o.via.ext.data(), o.via.ext.size);
}

// Copies the text, because the unpacked object only points into the input. `what` names the field
// in the error message.
Result<std::string> decodeStr(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::STR) return Fail(std::string(what) + " is not a string");
  return std::string(o.via.str.ptr, o.via.str.size);
}

Result<std::vector<std::string>> decodeStrList(const msgpack::object& o, const char* what) {
  std::vector<std::string> out;
  // Nil stands for an empty list, as it stands for an empty map in decodeRoot; Scanner::strList
  // accepts it too.
  if (o.type == msgpack::type::NIL) return out;
  if (o.type != msgpack::type::ARRAY) return Fail(std::string(what) + " is not an array");
  out.reserve(o.via.array.size);
  for (uint32_t i = 0; i < o.via.array.size; ++i)
    out.push_back(TRY(decodeStr(o.via.array.ptr[i], what)));
  return out;
}

// The field order must match packEntry: the array is positional and carries no field names.
Result<FileEntry> decodeEntry(const msgpack::object& o) {
  if (o.type != msgpack::type::ARRAY || o.via.array.size != 3)
    return Fail("entry is not an array of 3 fields");
  const msgpack::object* f = o.via.array.ptr;
  FileEntry e;
  e.ContentHash = TRY(decodeStr(f[0], "ContentHash"));
  e.Lint = TRY(decodeStrList(f[1], "Lint"));
  e.Fix = TRY(decodeStrList(f[2], "Fix"));
  return e;
}

Result<CacheFile> decodeRoot(const msgpack::object& o) {
  if (o.type != msgpack::type::ARRAY || o.via.array.size != 4)
    return Fail("cache is not an array of 4 fields");
  const msgpack::object* f = o.via.array.ptr;
  CacheFile c;
  c.InvalidationKey = TRY(decodeStr(f[0], "InvalidationKey"));
  c.ProjectPath = TRY(decodeStr(f[1], "ProjectPath"));
  c.LastPruned = TRY(decodeTimestamp(f[2]));
  if (f[3].type == msgpack::type::NIL) return c;
  if (f[3].type != msgpack::type::MAP) return Fail("Entries is not a map");
  // Order and uniqueness are not required here: the end position is only a hint, and a repeated
  // key overwrites the earlier entry, so the last one wins.
  for (uint32_t i = 0; i < f[3].via.map.size; ++i) {
    const msgpack::object_kv& kv = f[3].via.map.ptr[i];
    std::string key = TRY(decodeStr(kv.key, "entry key"));
    auto entry = decodeEntry(kv.val);
    if (!entry) return FailWrap(entry.error(), "entry " + key);
    // Our own files list the entries in order, so each lands at the end.
    c.Entries.insert_or_assign(c.Entries.end(), std::move(key), std::move(*entry));
  }
  return c;
}

}  // namespace

// Leaves the map open: the caller must follow with exactly `entries` calls of packEntry, or the
// declared count and the content disagree and the file cannot be read back.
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

// Writes one map pair, the key and then its value array. CacheFileView relies on the two being
// adjacent, since a slot is just the offset of the key.
Status packEntry(Packer& pk, const std::string& rel, const FileEntry& e) {
  TRY(packStr(pk, rel));
  pk.pack_array(3);
  TRY(packStr(pk, e.ContentHash));
  TRY(packStrList(pk, e.Lint));
  TRY(packStrList(pk, e.Fix));
  return Ok();
}

// Entries are written in the iteration order of file.Entries; a view can search the result only if
// that order is ascending by key.
Result<std::string> EncodeCacheFile(const CacheFile& file) {
  StringSink buf;
  Packer pk(buf);
  TRY(packHeader(pk, file.InvalidationKey, file.ProjectPath, file.LastPruned, file.Entries.size()));
  for (const auto& [rel, e] : file.Entries) TRY(packEntry(pk, rel, e));
  return std::move(buf.bytes);
}

Result<CacheFile> DecodeCacheFile(std::string_view bytes) {
  if (bytes.empty()) return Fail("empty file");
  // Every element takes at least one byte (a map pair two), so no declared
  // size beyond the input can be genuine; the limits stop the unpacker from
  // allocating for such sizes before it notices the data is short.
  size_t n = bytes.size();
  // The limits are, in order, array, map, string, binary and extension sizes and nesting depth. A
  // valid file nests four containers deep: root, entry map, entry array, tool list.
  msgpack::unpack_limit limit(n, n / 2, n, n, n, 8);
  try {
    size_t off = 0;
    // Strings point into `bytes` (alive for the whole decode) instead of
    // being copied into the unpacker's zone first.
    auto reference = [](msgpack::type::object_type, size_t, void*) { return true; };
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), n, off, reference, nullptr, limit);
    // One value must fill the whole input; trailing bytes mean the file is not what was written.
    if (off != n) return Fail(std::to_string(n - off) + " bytes after the cache value");
    // decodeRoot copies every string it keeps, so the result stays valid after the object handle
    // and `bytes` are gone.
    return decodeRoot(oh.get());
  } catch (const std::exception& e) {
    // The unpacker reports truncated input and exceeded limits by throwing; here they become an
    // ordinary failure.
    return Fail(e.what());
  }
}

namespace {

// Reads the forms of MessagePack that EncodeCacheFile writes, straight from
// the bytes. Anything else makes a step fail; the caller then leaves the
// file to the full decoder.
class Scanner {
 public:
  Scanner(const char* p, const char* end) : p_(p), end_(end) {}

  // The view returned points into the scanned bytes. After a failure the position may already be
  // past the marker, so a scan must be abandoned rather than retried as another type.
  bool str(std::string_view& out) {
    uint32_t n = 0;
    if (!need(1)) return false;
    auto b = byte(0);
    // The short form keeps the length in the low five bits: 0xa3 announces 3 bytes.
    if (b >= 0xa0 && b <= 0xbf) {
      n = b & 0x1f;
      ++p_;
    } else if (!sized(b, 0xd9, 0xda, 0xdb, n)) {
      return false;
    }
    if (!need(n)) return false;
    out = std::string_view(p_, n);
    p_ += n;
    return true;
  }
  bool array(uint32_t& n) { return header(0x90, 0xdc, 0xdd, n); }
  bool map(uint32_t& n) { return header(0x80, 0xde, 0xdf, n); }
  // Moves on only when the next byte is nil, so callers can use it as a test before trying another
  // type.
  bool nil() {
    if (!need(1) || byte(0) != 0xc0) return false;
    ++p_;
    return true;
  }
  // A list of strings, or nil for none.
  bool strList() {
    if (nil()) return true;
    uint32_t n = 0;
    if (!array(n)) return false;
    std::string_view s;
    for (uint32_t i = 0; i < n; ++i)
      if (!str(s)) return false;
    return true;
  }
  // An extension value: its type and payload.
  bool ext(int8_t& type, std::string_view& body) {
    if (!need(1)) return false;
    auto b = byte(0);
    uint32_t n = 0;
    // These markers imply the payload length. Timestamps of 4 and 8 bytes use 0xd6 and 0xd7; the
    // 12-byte one has no such marker and takes the form with a length byte, 0xc7.
    switch (b) {
      case 0xd4:
        n = 1;
        break;
      case 0xd5:
        n = 2;
        break;
      case 0xd6:
        n = 4;
        break;
      case 0xd7:
        n = 8;
        break;
      case 0xd8:
        n = 16;
        break;
      default:
        // sized() steps over the marker and length; the type byte follows.
        if (!sized(b, 0xc7, 0xc8, 0xc9, n)) return false;
        if (!need(1 + n)) return false;
        type = static_cast<int8_t>(byte(0));
        body = std::string_view(p_ + 1, n);
        p_ += 1 + n;
        return true;
    }
    ++p_;
    if (!need(1 + n)) return false;
    type = static_cast<int8_t>(byte(0));
    body = std::string_view(p_ + 1, n);
    p_ += 1 + n;
    return true;
  }
  const char* pos() const { return p_; }
  bool done() const { return p_ == end_; }

 private:
  // Compares with the bytes left instead of computing p_ + n, which could point beyond the buffer.
  bool need(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(p_[i]); }
  // Reads a big-endian length from the bytes after the marker, so p_ must still be on the marker.
  // For 0xda 0x01 0x2c, width 2 gives 300.
  uint32_t be(size_t width) const {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | byte(1 + i);
    return v;
  }
  // The 8-, 16- and 32-bit length forms: steps over the marker and length.
  bool sized(unsigned char b, unsigned char m8, unsigned char m16, unsigned char m32, uint32_t& n) {
    size_t width = b == m8 ? 1 : b == m16 ? 2 : b == m32 ? 4 : 0;
    if (width == 0 || !need(1 + width)) return false;
    n = be(width);
    p_ += 1 + width;
    return true;
  }
  bool header(unsigned char fix, unsigned char m16, unsigned char m32, uint32_t& n) {
    if (!need(1)) return false;
    auto b = byte(0);
    // Up to 15 elements fit in the marker itself: with fix 0x90, the byte 0x93 is an array of 3.
    if (b >= fix && b <= fix + 0x0f) {
      n = b & 0x0f;
      ++p_;
      return true;
    }
    if (b == m16 || b == m32) {
      size_t width = b == m16 ? 2 : 4;
      if (!need(1 + width)) return false;
      n = be(width);
      p_ += 1 + width;
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

// Where an entry starts: its key, followed by its [hash, lint, fix] array.
using Slot = uint32_t;

// The scan result can be ignored because index records a slot for lookups only after the entry
// there has scanned correctly.
std::string_view keyAt(std::string_view bytes, Slot slot) {
  Scanner sc(bytes.data() + slot, bytes.data() + bytes.size());
  std::string_view key;
  (void)sc.str(key);
  return key;
}

const char* valueAt(std::string_view bytes, Slot slot) {
  Scanner sc(bytes.data() + slot, bytes.data() + bytes.size());
  std::string_view key;
  (void)sc.str(key);
  return sc.pos();
}

// The hash and the lint or fix list of an entry already checked by Open.
std::string_view entryHash(const char* value, const char* end) {
  Scanner sc(value, end);
  uint32_t n = 0;
  std::string_view hash;
  (void)sc.array(n);
  (void)sc.str(hash);
  return hash;
}

bool entryLists(const char* value, const char* end, std::string_view tool, bool fix) {
  Scanner sc(value, end);
  uint32_t n = 0;
  std::string_view s;
  (void)sc.array(n);
  (void)sc.str(s);
  // The lint list comes first in the file, so it has to be stepped over to reach the fix list.
  if (fix && !sc.strList()) return false;
  if (sc.nil()) return false;
  if (!sc.array(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!sc.str(s)) return false;
    if (s == tool) return true;
  }
  return false;
}

}  // namespace

struct CacheFileView::Impl {
  // In file order, which is also ascending key order as long as searchable_ holds.
  std::vector<Slot> slots;
};

// Defined here, where Impl is a complete type, as destroying impl_ requires.
CacheFileView::~CacheFileView() = default;

Result<std::unique_ptr<CacheFileView>> CacheFileView::Open(std::string bytes) {
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->owned_ = std::move(bytes);
  // The view is taken from owned_ after the move, since a short string's characters live inside
  // the string object and change address with it. The CacheFileView itself is on the heap, so
  // handing on the unique_ptr moves nothing.
  v->bytes_ = v->owned_;
  return index(std::move(v));
}

Result<std::unique_ptr<CacheFileView>> CacheFileView::Open(fs::FileBytes file) {
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->mapped_ = std::move(file);
  v->bytes_ = v->mapped_.bytes();
  return index(std::move(v));
}

// Checks every entry once, so that later lookups can scan without error handling. Fails only when
// the full decoder rejects the bytes as well.
Result<std::unique_ptr<CacheFileView>> CacheFileView::index(std::unique_ptr<CacheFileView> v) {
  v->impl_ = std::make_unique<Impl>();
  std::string_view b = v->bytes_;
  Scanner sc(b.data(), b.data() + b.size());
  uint32_t fields = 0, count = 0;
  std::string_view key, project, body;
  int8_t type = 0;
  bool ok = b.size() <= std::numeric_limits<uint32_t>::max() && sc.array(fields) && fields == 4 &&
            sc.str(key) && sc.str(project) && sc.ext(type, body) && type == -1;
  std::optional<TimePoint> pruned;
  if (ok) {
    auto t = decodeTimestampBody(body.data(), static_cast<uint32_t>(body.size()));
    ok = t.has_value();
    if (ok) pruned = *t;
  }
  if (ok && !sc.nil()) {
    // A pair takes at least two bytes, so a larger count is false; testing it first keeps reserve
    // from allocating for a corrupt header.
    ok = sc.map(count) && count <= b.size() / 2;
    if (ok) v->impl_->slots.reserve(count);
    std::string_view previous;
    for (uint32_t i = 0; ok && i < count; ++i) {
      auto slot = static_cast<Slot>(sc.pos() - b.data());
      std::string_view rel, hash;
      uint32_t n = 0;
      ok = sc.str(rel) && sc.array(n) && n == 3 && sc.str(hash) && sc.strList() && sc.strList();
      // Sorted and without repeats, as EncodeCacheFile writes them.
      if (ok && i > 0 && !(previous < rel)) v->searchable_ = false;
      previous = rel;
      v->impl_->slots.push_back(slot);
    }
  }
  ok = ok && sc.done();
  if (!ok) {
    // Not in the form we write: the full decoder decides, and a file it
    // accepts is looked up in decoded form.
    auto decoded = DecodeCacheFile(b);
    if (!decoded) return Fail(decoded.error());
    // Slots gathered before the scan failed are dropped, so find reports nothing on such a view;
    // callers go by searchable_.
    v->impl_->slots.clear();
    v->invalidationKey_ = decoded->InvalidationKey;
    v->projectPath_ = decoded->ProjectPath;
    v->lastPruned_ = decoded->LastPruned;
    v->searchable_ = false;
    return v;
  }
  v->invalidationKey_ = std::string(key);
  v->projectPath_ = std::string(project);
  v->lastPruned_ = *pruned;
  return v;
}

// Returns the position of the entry's value array, or null when rel has no entry. The binary
// search is meaningful only while searchable_ holds, which is not tested here.
const void* CacheFileView::find(std::string_view rel) const {
  const auto& slots = impl_->slots;
  std::string_view b = bytes_;
  auto it = std::lower_bound(slots.begin(), slots.end(), rel,
                             [b](Slot s, std::string_view r) { return keyAt(b, s) < r; });
  if (it == slots.end() || keyAt(b, *it) != rel) return nullptr;
  return valueAt(b, *it);
}

// The hash returned points into the view's bytes and must not outlive the view.
std::optional<std::string_view> CacheFileView::FindHash(std::string_view rel) const {
  const auto* value = static_cast<const char*>(find(rel));
  if (value == nullptr) return std::nullopt;
  return entryHash(value, bytes_.data() + bytes_.size());
}

bool CacheFileView::Lists(std::string_view rel, std::string_view tool, bool fix) const {
  const auto* value = static_cast<const char*>(find(rel));
  return value != nullptr && entryLists(value, bytes_.data() + bytes_.size(), tool, fix);
}

// Combines Lists and FindHash with a single search. No value means either that rel has no entry or
// that the tool is not in the chosen list.
std::optional<std::string_view> CacheFileView::FindHashListing(std::string_view rel,
                                                               std::string_view tool,
                                                               bool fix) const {
  const auto* value = static_cast<const char*>(find(rel));
  const char* end = bytes_.data() + bytes_.size();
  if (value == nullptr || !entryLists(value, end, tool, fix)) return std::nullopt;
  return entryHash(value, end);
}

std::optional<FileEntry> CacheFileView::FindEntry(std::string_view rel) const {
  const auto* value = static_cast<const char*>(find(rel));
  if (value == nullptr) return std::nullopt;
  Scanner sc(value, bytes_.data() + bytes_.size());
  FileEntry e;
  uint32_t n = 0;
  std::string_view s;
  (void)sc.array(n);
  (void)sc.str(s);
  e.ContentHash = std::string(s);
  // The lists must be visited in file order, lint before fix, since each pass continues where the
  // previous one stopped. A nil list is consumed and left empty.
  for (auto* list : {&e.Lint, &e.Fix}) {
    if (sc.nil() || !sc.array(n)) continue;
    for (uint32_t i = 0; i < n && sc.str(s); ++i) list->emplace_back(s);
  }
  return e;
}

template <typename Sink>
Status CacheFileView::encodeWith(const ChangedEntries& changed, Sink& buf) const {
  if (!searchable_) return Fail("cache view is not searchable");
  const auto& slots = impl_->slots;
  // The map header precedes the entries and needs the final count, so new keys are counted first.
  // With a, b, c in the file and b, d changed, only d is new and the header says 4.
  size_t added = 0;
  for (const auto& [rel, _] : changed)
    if (find(rel) == nullptr) ++added;
  Packer pk(buf);
  TRY(packHeader(pk, invalidationKey_, projectPath_, lastPruned_, slots.size() + added));
  // Both lists are in ascending key order: merge them, copying the bytes of
  // untouched entries (each its key up to the next entry's key) as they are,
  // a run of neighbours at a time.
  size_t runStart = 0, runEnd = 0;
  auto flushRun = [&] {
    if (runEnd > runStart) buf.write(bytes_.data() + runStart, runEnd - runStart);
    runStart = runEnd = 0;
  };
  auto next = changed.begin();
  for (size_t i = 0; i < slots.size(); ++i) {
    std::string_view key = keyAt(bytes_, slots[i]);
    bool replaced = false;
    for (; next != changed.end() && std::string_view(next->first).compare(key) <= 0; ++next) {
      // Waiting bytes belong to smaller keys and must go out before this entry, or the output
      // would lose its order.
      flushRun();
      TRY(packEntry(pk, next->first, next->second));
      replaced = replaced || next->first == key;
    }
    // The old bytes of a replaced entry are skipped, which also leaves a gap that ends the run: in
    // the example a is flushed, b is packed anew, and c starts a new run.
    if (replaced) continue;
    // The last entry reaches to the end of the file, which holds because index rejects trailing
    // bytes.
    size_t end = i + 1 < slots.size() ? slots[i + 1] : bytes_.size();
    if (runEnd != slots[i]) {
      flushRun();
      runStart = slots[i];
    }
    runEnd = end;
  }
  flushRun();
  // Changed keys greater than the last key in the file, such as d in the example, are appended
  // here.
  for (; next != changed.end(); ++next) TRY(packEntry(pk, next->first, next->second));
  return Ok();
}

Result<std::string> CacheFileView::EncodeWith(const ChangedEntries& changed) const {
  StringSink buf;
  // 256 bytes per changed entry is only an estimate to save reallocations; longer entries still
  // fit because the string grows.
  buf.bytes.reserve(bytes_.size() + 256 * changed.size());
  TRY(encodeWith(changed, buf));
  return std::move(buf.bytes);
}

// Produces the same bytes as EncodeWith without building them in memory. The status reports
// encoding failures only, and on such a failure part of the output may already have been passed to
// out.
Status CacheFileView::WriteWith(const ChangedEntries& changed, fs::FdWriter& out) const {
  StringSink buf;
  buf.out = &out;
  return encodeWith(changed, buf);
}

}  // namespace quillmere::cache

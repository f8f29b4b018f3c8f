#include "cache/cache_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>

#include <msgpack.hpp>

namespace quillmere::cache {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

constexpr int64_t kNsPerSec = 1'000'000'000;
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

Result<TimePoint> decodeTimestamp(const msgpack::object& o) {
  if (o.type != msgpack::type::EXT || o.via.ext.type() != -1)
    return Fail("LastPruned is not a timestamp");
  const char* d = o.via.ext.data();
  int64_t sec = 0;
  uint32_t nsec = 0;
  switch (o.via.ext.size) {
    case 4:
      sec = load32(d);
      break;
    case 8: {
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
      return Fail("timestamp of " + std::to_string(o.via.ext.size) + " bytes");
  }
  if (nsec >= kNsPerSec) return Fail("timestamp nanoseconds out of range");
  // Before the epoch, whole seconds are counted one up and the nanoseconds
  // subtracted, so that the earliest time that fits is reached without an
  // intermediate overflow.
  int64_t whole = sec, part = nsec;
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

Result<std::string> decodeStr(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::STR) return Fail(std::string(what) + " is not a string");
  return std::string(o.via.str.ptr, o.via.str.size);
}

Result<std::vector<std::string>> decodeStrList(const msgpack::object& o, const char* what) {
  std::vector<std::string> out;
  if (o.type == msgpack::type::NIL) return out;
  if (o.type != msgpack::type::ARRAY) return Fail(std::string(what) + " is not an array");
  out.reserve(o.via.array.size);
  for (uint32_t i = 0; i < o.via.array.size; ++i)
    out.push_back(TRY(decodeStr(o.via.array.ptr[i], what)));
  return out;
}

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

Result<std::string> EncodeCacheFile(const CacheFile& file) {
  if (file.Entries.size() > kMaxLen) return Fail("too many entries");
  msgpack::sbuffer buf;
  Packer pk(buf);
  pk.pack_array(4);
  TRY(packStr(pk, file.InvalidationKey));
  TRY(packStr(pk, file.ProjectPath));
  pk.pack(splitTime(file.LastPruned));
  pk.pack_map(static_cast<uint32_t>(file.Entries.size()));
  for (const auto& [rel, e] : file.Entries) {
    TRY(packStr(pk, rel));
    pk.pack_array(3);
    TRY(packStr(pk, e.ContentHash));
    TRY(packStrList(pk, e.Lint));
    TRY(packStrList(pk, e.Fix));
  }
  return std::string(buf.data(), buf.size());
}

Result<CacheFile> DecodeCacheFile(std::string_view bytes) {
  if (bytes.empty()) return Fail("empty file");
  // Every element takes at least one byte (a map pair two), so no declared
  // size beyond the input can be genuine; the limits stop the unpacker from
  // allocating for such sizes before it notices the data is short.
  size_t n = bytes.size();
  msgpack::unpack_limit limit(n, n / 2, n, n, n, 8);
  try {
    size_t off = 0;
    // Strings point into `bytes` (alive for the whole decode) instead of
    // being copied into the unpacker's zone first.
    auto reference = [](msgpack::type::object_type, size_t, void*) { return true; };
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), n, off, reference, nullptr, limit);
    if (off != n) return Fail(std::to_string(n - off) + " bytes after the cache value");
    return decodeRoot(oh.get());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

struct CacheFileView::Impl {
  msgpack::object_handle handle;
  const msgpack::object_kv* entries = nullptr;
  uint32_t count = 0;
};

namespace {

std::string_view strView(const msgpack::object& o) { return {o.via.str.ptr, o.via.str.size}; }

bool isStrList(const msgpack::object& o) {
  if (o.type == msgpack::type::NIL) return true;
  if (o.type != msgpack::type::ARRAY) return false;
  for (uint32_t i = 0; i < o.via.array.size; ++i)
    if (o.via.array.ptr[i].type != msgpack::type::STR) return false;
  return true;
}

}  // namespace

CacheFileView::~CacheFileView() = default;

Result<std::unique_ptr<CacheFileView>> CacheFileView::Open(std::string bytes) {
  // Anything the checks below turn away is reported with the full
  // decoder's own words.
  auto reject = [](const std::string& b) -> Error {
    auto d = DecodeCacheFile(b);
    return d ? Error("invalid cache file") : d.error();
  };
  if (bytes.empty()) return Fail(reject(bytes));
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->bytes_ = std::move(bytes);
  v->impl_ = std::make_unique<Impl>();
  const std::string& b = v->bytes_;
  size_t n = b.size();
  msgpack::unpack_limit limit(n, n / 2, n, n, n, 8);
  try {
    size_t off = 0;
    // Strings point into bytes_, which lives (unmoved) as long as the view.
    auto reference = [](msgpack::type::object_type, size_t, void*) { return true; };
    v->impl_->handle = msgpack::unpack(b.data(), n, off, reference, nullptr, limit);
    if (off != n) return Fail(reject(b));
  } catch (const std::exception&) {
    return Fail(reject(b));
  }
  const msgpack::object& root = v->impl_->handle.get();
  if (root.type != msgpack::type::ARRAY || root.via.array.size != 4) return Fail(reject(b));
  const msgpack::object* f = root.via.array.ptr;
  if (f[0].type != msgpack::type::STR || f[1].type != msgpack::type::STR) return Fail(reject(b));
  auto pruned = decodeTimestamp(f[2]);
  if (!pruned) return Fail(reject(b));
  v->invalidationKey_ = std::string(strView(f[0]));
  v->lastPruned_ = *pruned;
  if (f[3].type == msgpack::type::NIL) return v;
  if (f[3].type != msgpack::type::MAP) return Fail(reject(b));
  v->impl_->entries = f[3].via.map.ptr;
  v->impl_->count = f[3].via.map.size;
  for (uint32_t i = 0; i < v->impl_->count; ++i) {
    const msgpack::object_kv& kv = v->impl_->entries[i];
    const msgpack::object& e = kv.val;
    if (kv.key.type != msgpack::type::STR || e.type != msgpack::type::ARRAY ||
        e.via.array.size != 3 || e.via.array.ptr[0].type != msgpack::type::STR ||
        !isStrList(e.via.array.ptr[1]) || !isStrList(e.via.array.ptr[2]))
      return Fail(reject(b));
    // Sorted and without repeats, as EncodeCacheFile writes them.
    if (i > 0 && !(strView(v->impl_->entries[i - 1].key) < strView(kv.key))) v->searchable_ = false;
  }
  return v;
}

const void* CacheFileView::find(std::string_view rel) const {
  const msgpack::object_kv* first = impl_->entries;
  const msgpack::object_kv* last = first + impl_->count;
  auto it = std::lower_bound(
      first, last, rel,
      [](const msgpack::object_kv& kv, std::string_view r) { return strView(kv.key) < r; });
  if (it == last || strView(it->key) != rel) return nullptr;
  return &it->val;
}

std::optional<std::string_view> CacheFileView::FindHash(std::string_view rel) const {
  const auto* e = static_cast<const msgpack::object*>(find(rel));
  if (e == nullptr) return std::nullopt;
  return strView(e->via.array.ptr[0]);
}

namespace {

bool listsTool(const msgpack::object& entry, std::string_view tool, bool fix) {
  const msgpack::object& list = entry.via.array.ptr[fix ? 2 : 1];
  if (list.type != msgpack::type::ARRAY) return false;
  for (uint32_t i = 0; i < list.via.array.size; ++i)
    if (strView(list.via.array.ptr[i]) == tool) return true;
  return false;
}

}  // namespace

bool CacheFileView::Lists(std::string_view rel, std::string_view tool, bool fix) const {
  const auto* e = static_cast<const msgpack::object*>(find(rel));
  return e != nullptr && listsTool(*e, tool, fix);
}

std::optional<std::string_view> CacheFileView::FindHashListing(std::string_view rel,
                                                               std::string_view tool,
                                                               bool fix) const {
  const auto* e = static_cast<const msgpack::object*>(find(rel));
  if (e == nullptr || !listsTool(*e, tool, fix)) return std::nullopt;
  return strView(e->via.array.ptr[0]);
}

}  // namespace quillmere::cache

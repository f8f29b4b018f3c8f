#include "state/stat_memo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <optional>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-stat 3";
constexpr size_t kHexHash = 64;

// Shifting out the low byte first gives the same bytes on any host: 0x0102 becomes 02 01 and six
// zero bytes.
void putU64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out.append(b, 8);
}

void putU32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out.append(b, 4);
}

// A little-endian integer at p.
template <typename T>
T load(const char* p) {
  T v = 0;
  // Entries follow keys of any length, so p may be unaligned; memcpy copes with that where a
  // pointer cast would not.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = sizeof v; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[i]);
  }
  return v;
}

// A cursor over b_. A read that would pass the end returns false and moves nothing, so pos_ stays
// within the size and the subtractions cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u64(uint64_t& v) {
    if (b_.size() - pos_ < 8) return false;
    v = load<uint64_t>(b_.data() + pos_);
    pos_ += 8;
    return true;
  }
  bool i64(int64_t& v) {
    uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  bool u32(uint32_t& v) {
    if (b_.size() - pos_ < 4) return false;
    v = load<uint32_t>(b_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool bytes(size_t n, std::string_view& out) {
    if (b_.size() - pos_ < n) return false;
    out = b_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == b_.size(); }
  size_t pos() const { return pos_; }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// Branch-free over a fixed length, so the compiler checks the characters
// sixteen or more at a time.
bool isHexHash(const char* p) {
  unsigned char bad = 0;
  for (size_t i = 0; i < kHexHash; ++i) {
    auto u = static_cast<unsigned char>(p[i]);
    auto digit = static_cast<unsigned char>(static_cast<unsigned char>(u - '0') < 10);
    auto lower = static_cast<unsigned char>(static_cast<unsigned char>(u - 'a') < 6);
    bad |= static_cast<unsigned char>((digit | lower) ^ 1);
  }
  return bad == 0;
}

std::string header(int64_t writtenAtNs, uint64_t count) {
  std::string out;
  putU64(out, static_cast<uint64_t>(writtenAtNs));
  putU64(out, count);
  return out;
}

}  // namespace

// The hash goes out without a length, so it must be exactly kHexHash characters; the reader takes
// that many whatever was written.
void AppendStatMemoEntry(std::string& out, const StatMemoRecord& r) {
  putU32(out, static_cast<uint32_t>(r.key.size()));
  out += r.key;
  putU64(out, static_cast<uint64_t>(r.stamp.size));
  putU64(out, static_cast<uint64_t>(r.stamp.mtimeNs));
  putU64(out, static_cast<uint64_t>(r.stamp.ctimeNs));
  putU64(out, r.stamp.inode);
  putU64(out, r.stamp.device);
  out += r.hash;
}

std::string EncodeStatMemoRecords(std::vector<StatMemoRecord> records, int64_t writtenAtNs) {
  auto byKey = [](const StatMemoRecord& a, const StatMemoRecord& b) { return a.key < b.key; };
  // Input already in order skips the sort. The order among equal keys is not kept when sorting
  // does happen.
  if (!std::is_sorted(records.begin(), records.end(), byKey))
    std::sort(records.begin(), records.end(), byKey);
  size_t total = 16;
  for (const auto& r : records) total += StatMemoEntrySize(r.key);
  std::string body;
  body.reserve(total);
  body += header(writtenAtNs, records.size());
  for (const auto& r : records) AppendStatMemoEntry(body, r);
  return Seal(kMagic, body);
}

Status WriteStatMemo(const std::string& file, int64_t writtenAtNs, uint64_t count,
                     const std::vector<std::string_view>& entries) {
  size_t size = 0;
  for (auto e : entries) size += e.size();
  return WriteStatMemoStream(file, writtenAtNs, count, size, [&](const PieceSink& sink) {
    for (auto e : entries) sink(e);
  });
}

Status WriteStatMemoStream(const std::string& file, int64_t writtenAtNs, uint64_t count,
                           size_t size, const std::function<void(const PieceSink&)>& produce) {
  std::string head = header(writtenAtNs, count);
  return WriteSealedStream(file, kMagic, head.size() + size, [&](const PieceSink& sink) {
    sink(head);
    produce(sink);
  });
}

// Length field, key, five 8-byte stamp fields, hash: a 5-byte key takes 4 + 5 + 40 + 64 = 113
// bytes.
size_t StatMemoEntrySize(std::string_view key) { return 4 + key.size() + 40 + kHexHash; }

namespace {

constexpr size_t kFixedEntryBytes = 40 + kHexHash;  // stamp and hash after the key
// From this size on, a memo's checksum is taken on a thread of its own.
constexpr size_t kSealBesideBytes = size_t{1} << 20;

Error invalid(const char* why) { return Error(std::string("invalid stat memo: ") + why); }

// Checks a memo whole and calls fn(offset, record) for each entry that was
// not racy when the memo was written, in file order. Without `sealed` the
// sealing line is left to the caller, which must check it before trusting
// what fn saw: every length read is bounded by the bytes, so damage cannot
// lead the parse astray.
template <typename Fn>
Status forEachEntry(std::string_view bytes, int64_t windowNs, Fn fn, bool sealed = true) {
  auto bad = [](const char* why) { return Fail(invalid(why)); };
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return bad("too large");
  const size_t start = SealLineSize(kMagic);
  std::optional<std::string_view> body = sealed ? Unseal(bytes, kMagic)
                                         : bytes.size() >= start
                                             ? std::optional(bytes.substr(start))
                                             : std::nullopt;
  if (!body) return bad("unknown format or checksum mismatch");
  Reader r(*body);
  int64_t writtenAt = 0;
  uint64_t count = 0;
  if (!r.i64(writtenAt) || !r.u64(count)) return bad("truncated header");
  if (count > body->size() / (4 + kFixedEntryBytes) + 1) return bad("entry count out of range");
  for (uint64_t i = 0; i < count; ++i) {
    auto offset = static_cast<uint32_t>(start + r.pos());
    uint32_t len = 0;
    StatMemoRecord e;
    if (!r.u32(len) || !r.bytes(len, e.key) || !r.i64(e.stamp.size) || !r.i64(e.stamp.mtimeNs) ||
        !r.i64(e.stamp.ctimeNs) || !r.u64(e.stamp.inode) || !r.u64(e.stamp.device) ||
        !r.bytes(kHexHash, e.hash))
      return bad("truncated entry");
    if (!isHexHash(e.hash.data())) return bad("bad hash");
    if (IsRacy(e.stamp, writtenAt, windowNs)) continue;
    fn(offset, e);
  }
  if (!r.done()) return bad("trailing bytes");
  return Ok();
}

// The entry at `offset` of a memo forEachEntry accepted.
StatMemoRecord recordAt(std::string_view bytes, uint32_t offset) {
  // The results of the reads are ignored because forEachEntry has already made them at this
  // offset.
  Reader r(bytes.substr(offset));
  StatMemoRecord e;
  uint32_t len = 0;
  (void)(r.u32(len) && r.bytes(len, e.key) && r.i64(e.stamp.size) && r.i64(e.stamp.mtimeNs) &&
         r.i64(e.stamp.ctimeNs) && r.u64(e.stamp.inode) && r.u64(e.stamp.device) &&
         r.bytes(kHexHash, e.hash));
  return e;
}

// Only the key of the entry at `offset`.
std::string_view keyAt(std::string_view bytes, uint32_t offset) {
  Reader r(bytes.substr(offset));
  uint32_t len = 0;
  std::string_view key;
  (void)(r.u32(len) && r.bytes(len, key));
  return key;
}

}  // namespace

bool IsRacy(const FileStamp& stamp, int64_t atNs, int64_t windowNs) {
  // The boundary counts as racy: with atNs at 10 s and a window of 2 s, a change at 8 s is racy
  // and one at 7.9 s is not. Stamps later than atNs are racy as well.
  int64_t latest = stamp.mtimeNs > stamp.ctimeNs ? stamp.mtimeNs : stamp.ctimeNs;
  return latest >= atNs - windowNs;
}

// Repeated keys are all kept, in file order, unlike in the index.
Result<std::vector<StatMemoRecord>> ParseStatMemo(std::string_view bytes, int64_t windowNs) {
  std::vector<StatMemoRecord> out;
  TRY(forEachEntry(bytes, windowNs, [&](uint32_t, const StatMemoRecord& e) { out.push_back(e); }));
  return out;
}

int64_t StatMemoIndex::find(std::string_view key) const {
  // Lookups mostly come in the memo's own order (paths sorted), so the entry
  // after the one this thread found last is tried first: read in sequence,
  // it costs no random access. Its key is compared, so a stale hint only
  // costs that compare.
  struct Hint {
    const StatMemoIndex* memo = nullptr;
    size_t next = 0;
  };
  thread_local Hint hint;
  std::string_view bytes = file_.bytes();
  if (hint.memo == this && hint.next < offsets_.size() &&
      state::keyAt(bytes, offsets_[hint.next]) == key)
    return static_cast<int64_t>(hint.next++);
  auto it = std::lower_bound(
      offsets_.begin(), offsets_.end(), key,
      [bytes](uint32_t o, std::string_view k) { return state::keyAt(bytes, o) < k; });
  if (it == offsets_.end() || state::keyAt(bytes, *it) != key) return -1;
  auto slot = static_cast<size_t>(it - offsets_.begin());
  hint = {this, slot + 1};
  return static_cast<int64_t>(slot);
}

std::string_view StatMemoIndex::keyAt(uint32_t offset) const {
  return state::keyAt(file_.bytes(), offset);
}

StatMemoRecord StatMemoIndex::recordAt(uint32_t offset) const {
  return state::recordAt(file_.bytes(), offset);
}

Result<StatMemoIndex> ReadStatMemoIndex(const std::string& file, int64_t windowNs) {
  auto mapped = fs::FileBytes::Open(file);
  if (!mapped) {
    if (mapped.error().kind() == ErrorKind::NotFound) return StatMemoIndex();
    return Fail(mapped.error());
  }
  std::string_view bytes = mapped->bytes();
  // The checksum of a large memo is taken beside the parse, which is about
  // as long: the entries are only handed over once it matched.
  std::future<bool> sealed;
  if (bytes.size() >= kSealBesideBytes)
    sealed = std::async(std::launch::async, [bytes] { return Unseal(bytes, kMagic).has_value(); });
  // Room for the declared entry count (checked below, and bounded by the
  // file's size).
  uint64_t declared = 0;
  if (bytes.size() >= SealLineSize(kMagic) + 16) {
    Reader header(bytes.substr(SealLineSize(kMagic) + 8));
    (void)header.u64(declared);
  }
  declared = std::min<uint64_t>(declared, bytes.size() / (4 + kFixedEntryBytes) + 1);
  std::vector<uint32_t> offsets;
  offsets.reserve(declared);
  bool sorted = true;
  std::string_view previous;
  Status parsed = forEachEntry(
      bytes, windowNs,
      [&](uint32_t offset, const StatMemoRecord& e) {
        sorted = sorted && (offsets.empty() || previous < e.key);
        previous = e.key;
        offsets.push_back(offset);
      },
      !sealed.valid());
  if (sealed.valid() && !sealed.get()) return Fail(invalid("unknown format or checksum mismatch"));
  TRY(parsed);
  if (!sorted) {
    // Not written by us in key order: sorted here, and of a repeated key the
    // later entry kept, as a map would have it.
    auto key = [bytes](uint32_t o) { return keyAt(bytes, o); };
    std::stable_sort(offsets.begin(), offsets.end(),
                     [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    size_t kept = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (i + 1 < offsets.size() && key(offsets[i]) == key(offsets[i + 1])) continue;
      offsets[kept++] = offsets[i];
    }
    offsets.resize(kept);
  }
  return StatMemoIndex(std::move(*mapped), std::move(offsets));
}

std::vector<uint8_t> VerifyStatMemo(const StatMemoIndex& memo, const std::string& baseDir,
                                    std::string_view relDir, size_t threads,
                                    const SeenStamp& seen) {
  // One byte per slot lets threads set neighbouring flags without a data race, which packed bits
  // would not.
  std::vector<uint8_t> verified(memo.slotCount(), 0);
  // The trailing slash makes "src" match "src/a.c" but not "src2/a.c".
  std::string prefix = relDir.empty() || relDir == "." ? "" : std::string(relDir) + "/";
  // In file order, which is path order for a memo we wrote: files of one
  // directory come together, so each directory is looked up once and its
  // files are stat'ed relative to it.
  std::vector<std::pair<uint32_t, uint32_t>> order;  // offset, slot
  order.reserve(memo.size());
  for (size_t k = 0; k < memo.slotCount(); ++k)
    if (memo.used(k)) order.emplace_back(memo.offsetOf(k), static_cast<uint32_t>(k));
  std::sort(order.begin(), order.end());
  ParallelSlices(order.size(), threads, 512, [&](size_t begin, size_t end) {
    int dirFd = -1;
    std::string dirKey = "\n";  // no key's directory
    std::string path;
    for (size_t i = begin; i < end; ++i) {
      size_t k = order[i].second;
      auto r = memo.at(k);
      // Files elsewhere, and names that are not plain, are left to the checks.
      if (r.key.substr(0, prefix.size()) != prefix || !fs::IsCleanRelative(r.key)) continue;
      size_t slash = r.key.rfind('/');
      std::string_view dir = slash == std::string_view::npos ? "" : r.key.substr(0, slash);
      std::string_view name = slash == std::string_view::npos ? r.key : r.key.substr(slash + 1);
      // With seen no file is touched; a file it has no stamp for stays unverified.
      if (seen) {
        auto stamp = seen(dir, name);
        verified[k] = stamp && *stamp == r.stamp;
        continue;
      }
      // A failed open is remembered through dirKey too, so the directory's other files are skipped
      // without trying again.
      if (dir != dirKey) {
        if (dirFd >= 0) ::close(dirFd);
        dirKey = std::string(dir);
        std::string dirPath = dir.empty() ? baseDir : fs::Join(baseDir, dir);
        // O_PATH is enough for fstatat and needs no read permission on the directory.
        dirFd = ::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
      if (dirFd < 0) continue;
      // name is a view without a terminating NUL, which fstatat needs.
      path.assign(name);
      struct stat st {};
      // Flags of 0 follow symbolic links, so the target's stamp is the one compared.
      verified[k] = ::fstatat(dirFd, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
                    StampOf(st) == r.stamp;
    }
    if (dirFd >= 0) ::close(dirFd);
  });
  return verified;
}

std::string StatMemoFile(const std::string& cacheFile) {
  return SiblingFile(cacheFile, kStatMemoExt);
}

}  // namespace quillmere::state

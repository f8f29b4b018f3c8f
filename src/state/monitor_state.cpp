/*
 * Encodes what the monitor run remembers into a sealed binary body and reads it back at three
 * depths. Decoding parses the head, rules and submodules, then only hops over the file records,
 * noting where every 8192nd starts; ListedFiles, ForEachListed and FirstListed decode records from
 * those starts later. Paths stay views into the file's bytes, so these must outlive the records
 * and the files decoded from them. PeekMonitorHead reads just the first bytes, without the
 * checksum. The writing and reading functions must keep the same field order, as the body carries
 * no field names.
 */
#include "state/monitor_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "base/task_group.hpp"
#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-watch 2";

template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

void putStr(std::string& out, std::string_view s) {
  put<uint32_t>(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

void putStamp(std::string& out, const FileStamp& st) {
  put<int64_t>(out, st.size);
  put<int64_t>(out, st.mtimeNs);
  put<int64_t>(out, st.ctimeNs);
  put<uint64_t>(out, st.inode);
  put<uint64_t>(out, st.device);
}

// Reads from the front of a body; any short read leaves it failed.
struct Reader {
  std::string_view rest;
  // Once false it stays false, and a failed read returns zero or an empty view, so callers can
  // chain reads and test once at the end.
  bool ok = true;

  template <typename T>
  T get() {
    T v{};
    if (rest.size() < sizeof(T)) {
      ok = false;
      return v;
    }
    std::memcpy(&v, rest.data(), sizeof(T));
    rest.remove_prefix(sizeof(T));
    return v;
  }
  std::string_view str() {
    auto n = get<uint32_t>();
    if (!ok || rest.size() < n) {
      ok = false;
      return {};
    }
    auto s = rest.substr(0, n);
    rest.remove_prefix(n);
    return s;
  }
  FileStamp stamp() {
    FileStamp st;
    st.size = get<int64_t>();
    st.mtimeNs = get<int64_t>();
    st.ctimeNs = get<int64_t>();
    st.inode = get<uint64_t>();
    st.device = get<uint64_t>();
    return st;
  }
};

void readHead(Reader& in, MonitorHead& h) {
  h.clock = in.str();
  h.socket = in.str();
  h.watchRoot = in.str();
  h.relativeRoot = in.str();
}

// Threads that decode a long listing.
constexpr size_t kDecodeThreads = 8;

// Size of one listed file's record besides its path.
constexpr size_t kFileFixed = sizeof(uint32_t) + 1 + 5 * sizeof(uint64_t);

}  // namespace

RuleStamp StampRuleFile(const std::string& path) {
  RuleStamp r{path, false, {}};
  // lstat stamps a symbolic link itself, not its target. A missing file keeps a zero stamp, so two
  // stamps of the same absent path compare equal.
  struct stat st {};
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0) {
    r.exists = true;
    r.stamp = StampOf(st);
  }
  return r;
}

std::string EncodeMonitorState(const MonitorState& s) {
  std::string body;
  size_t size = 64;
  for (const auto& f : s.files) size += kFileFixed + f.rel.size();
  body.reserve(size);
  putStr(body, s.clock);
  putStr(body, s.socket);
  putStr(body, s.watchRoot);
  putStr(body, s.relativeRoot);
  put<uint32_t>(body, static_cast<uint32_t>(s.rules.size()));
  for (const auto& r : s.rules) {
    putStr(body, r.path);
    put<uint8_t>(body, r.exists ? 1 : 0);
    putStamp(body, r.stamp);
  }
  put<uint32_t>(body, static_cast<uint32_t>(s.gitlinks.size()));
  for (const auto& g : s.gitlinks) putStr(body, g);
  // Only `files` is written, never `records`: a state from ReadMonitorState needs its files filled
  // by ListedFiles before it is encoded, or it is stored as listing none.
  put<uint64_t>(body, s.files.size());
  for (const auto& f : s.files) {
    putStr(body, f.rel);
    put<uint8_t>(body, f.hasStamp ? 1 : 0);
    putStamp(body, f.stamp);
  }
  return Seal(kMagic, body);
}

namespace {

MonitorFile readFile(Reader& in) {
  MonitorFile f;
  f.rel = in.str();
  f.hasStamp = in.get<uint8_t>() != 0;
  f.stamp = in.stamp();
  return f;
}

// The head, rules and submodules; returns the count of listed files.
uint64_t readFront(Reader& in, MonitorState& s) {
  readHead(in, s);
  auto rules = in.get<uint32_t>();
  // Testing `ok` on each turn ends the loop at the first short read, however large a damaged count
  // is.
  for (uint32_t i = 0; in.ok && i < rules; ++i) {
    RuleStamp r;
    r.path = in.str();
    r.exists = in.get<uint8_t>() != 0;
    r.stamp = in.stamp();
    s.rules.push_back(std::move(r));
  }
  auto gitlinks = in.get<uint32_t>();
  for (uint32_t i = 0; in.ok && i < gitlinks; ++i) s.gitlinks.emplace_back(in.str());
  return in.get<uint64_t>();
}

// The head, rules and submodules, and where the records lie, without
// decoding them.
std::optional<MonitorState> decodeAllButFiles(std::string_view bytes, bool check) {
  const size_t head = SealLineSize(kMagic);
  if (bytes.size() < head) return std::nullopt;
  // The checksum is taken on another core meanwhile; what a body that fails
  // it holds is dropped. The reader stays within the bytes whatever they
  // hold.
  auto sealed = std::async(check ? std::launch::async : std::launch::deferred,
                           [bytes, check] { return !check || MonitorStateSealed(bytes); });
  Reader in{bytes.substr(head)};
  MonitorState s;
  auto files = readFront(in, s);
  // Every record takes at least its fixed part: a count the body cannot
  // hold is damage, not a reason to reserve.
  if (!in.ok || files > in.rest.size() / kFileFixed) return std::nullopt;
  // One pass hops from record to record and notes where each piece of them
  // starts.
  constexpr size_t kPiece = MonitorRecords::kRecordPiece;
  s.records.count = files;
  s.records.pieces.reserve(files / kPiece + 1);
  for (uint64_t i = 0; in.ok && i < files; ++i) {
    // 20000 files give pieces starting at records 0, 8192 and 16384, the last holding 3616.
    if (i % kPiece == 0) s.records.pieces.push_back(in.rest);
    size_t n = in.get<uint32_t>();
    // The path length is already consumed, so what must remain is the path plus the 41 bytes of
    // flag and stamp.
    if (!in.ok || in.rest.size() < n + kFileFixed - sizeof(uint32_t)) {
      in.ok = false;
      break;
    }
    in.rest.remove_prefix(n + kFileFixed - sizeof(uint32_t));
  }
  // Without `check` the deferred task runs here and just yields true. Leftover bytes or an empty
  // clock reject the state as well.
  if (!sealed.get() || !in.ok || !in.rest.empty() || s.clock.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::vector<MonitorFile> ListedFiles(const MonitorRecords& records) {
  std::vector<MonitorFile> out(records.count);
  // Each piece fills its own range of `out`, which is sized beforehand, so the threads need no
  // lock.
  ParallelSlices(records.pieces.size(), kDecodeThreads, 1, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p)
      ForEachListed(records, p, [&](size_t i, const MonitorFile& f) { out[i] = f; });
  });
  return out;
}

// `piece` must be below pieces.size(); a state listing no files has no pieces at all.
MonitorFile FirstListed(const MonitorRecords& records, size_t piece) {
  Reader in{records.pieces[piece]};
  return readFile(in);
}

void ForEachListed(const MonitorRecords& records, size_t piece,
                   const std::function<void(size_t, const MonitorFile&)>& fn) {
  constexpr size_t kPiece = MonitorRecords::kRecordPiece;
  Reader in{records.pieces[piece]};
  const size_t end = std::min<size_t>(records.count, (piece + 1) * kPiece);
  // The reader's `ok` goes untested because decodeAllButFiles has already measured every record.
  // In the example of 20000 files, piece 2 covers i from 16384 to 19999.
  for (size_t i = piece * kPiece; i < end; ++i) fn(i, readFile(in));
}

std::optional<MonitorState> DecodeMonitorState(std::string_view bytes) {
  auto s = decodeAllButFiles(bytes, true);
  if (s) s->files = ListedFiles(s->records);
  return s;
}

bool MonitorStateSealed(std::string_view bytes) { return Unseal(bytes, kMagic).has_value(); }

std::optional<MonitorState> ReadMonitorState(const std::string& file, fs::FileBytes& bytes,
                                             bool check) {
  auto read = fs::FileBytes::Open(file);
  if (!read) return std::nullopt;
  // Moved to the caller before decoding, so the views are taken from the object that will keep the
  // bytes.
  bytes = std::move(*read);
  return decodeAllButFiles(bytes.bytes(), check);
}

std::optional<MonitorHead> PeekMonitorHead(const std::string& file, uint64_t* files) {
  // Set first, so that every early return leaves the count at 0.
  if (files) *files = 0;
  // Enough for a clock and three paths of the longest kind.
  constexpr size_t kHeadBytes = 16384;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buf(kHeadBytes, '\0');
  ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  size_t head = SealLineSize(kMagic);
  if (buf.size() < head || buf.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
  Reader in{std::string_view(buf).substr(head)};
  MonitorHead h;
  readHead(in, h);
  if (!in.ok || h.clock.empty()) return std::nullopt;
  // A second reader starts over for the count: when the rules or submodules run past the 16384
  // bytes read, only the count is lost and the head is still returned.
  Reader front{std::string_view(buf).substr(head)};
  MonitorState s;
  auto count = readFront(front, s);
  // A count the file cannot hold is damage.
  if (files && front.ok && sized && count <= static_cast<uint64_t>(st.st_size) / kFileFixed)
    *files = count;
  return h;
}

Status WriteMonitorState(const std::string& file, const MonitorState& s) {
  return Write(file, EncodeMonitorState(s));
}

}  // namespace quillmere::state

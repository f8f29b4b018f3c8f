// A cache file looked up through the slots kept beside it: a run that asks
// for a few entries reads the file's head and those entries, not the file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "state/cache_file.hpp"

namespace quillmere::state {

namespace {

// Reads n bytes at `at`; false on an error or a short file.
bool readAt(int fd, size_t at, size_t n, std::string& out) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Most entries fit in the first read; a longer one is read again whole.
constexpr size_t kFirstRead = 512;
// Room for the head: the key, a project path and the rest.
constexpr size_t kHeadRead = 16 << 10;

}  // namespace

CacheFileView::~CacheFileView() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<CacheFileView>> CacheFileView::OpenProbed(int fd, std::string name,
                                                                 int64_t size, CacheSlots slots) {
  std::unique_ptr<CacheFileView> v(new CacheFileView());
  v->fd_ = fd;
  v->name_ = std::move(name);
  v->size_ = size;
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max())
    return Fail("cache file of " + std::to_string(size) + " bytes");
  std::string head;
  size_t want = std::min(static_cast<size_t>(size), kHeadRead);
  if (!readAt(fd, 0, want, head)) return Fail("read " + v->name_ + ": short read");
  Scanner sc(head, 0);
  Header h;
  TRY(scanHeader(sc, static_cast<size_t>(size), h));
  if (h.count != slots.size()) return Fail("slots do not match the cache file");
  v->invalidationKey_ = std::string(h.key);
  v->projectPath_ = std::string(h.project);
  v->lastPruned_ = h.lastPruned;
  v->probe_ = std::move(slots);
  return v;
}

size_t CacheFileView::Size() const {
  if (probe_ && !wholeRead_.load(std::memory_order_acquire)) return probe_->size();
  return slots_.size();
}

std::string_view CacheFileView::entry(std::string_view rel, std::string& chunk) const {
  if (!probe_ || wholeRead_.load(std::memory_order_acquire)) {
    const char* at = find(rel);
    if (at == nullptr) return {};
    return bytes_.substr(static_cast<size_t>(at - bytes_.data()));
  }
  auto total = static_cast<size_t>(size_);
  bool found = probe_->Candidates(rel, [&](uint32_t offset) {
    if (offset >= total) return false;
    size_t rest = total - offset;
    for (size_t want = std::min(rest, kFirstRead);; want = std::min(rest, want * 16)) {
      if (!readAt(fd_, offset, want, chunk)) return false;
      Scanner sc(chunk, 0);
      std::string_view key;
      if (scanEntry(sc, key)) return key == rel;
      if (want == rest) return false;
    }
  });
  if (!found) return {};
  return chunk;
}

bool CacheFileView::whole() const {
  if (!probe_) return true;
  std::call_once(wholeOnce_, [&] {
    auto size = static_cast<size_t>(size_);
    // The slots were made from this very file (its stamp), so its whole
    // bytes must check as they did then.
    wholeFailed_ = !readAt(fd_, 0, size, owned_);
    if (!wholeFailed_) {
      bytes_ = owned_;
      Header h;
      wholeFailed_ = !scan(h) || h.key != invalidationKey_ || slots_.size() != probe_->size();
    }
    if (wholeFailed_) {
      bytes_ = {};
      slots_.clear();
    }
    wholeRead_.store(true, std::memory_order_release);
  });
  return !wholeFailed_;
}

void CacheFileView::Slots(std::vector<std::string_view>& keys,
                          std::vector<uint32_t>& offsets) const {
  keys.clear();
  offsets.clear();
  if (!whole()) return;
  keys.reserve(slots_.size());
  for (uint32_t slot : slots_) {
    Scanner sc(bytes_, slot);
    std::string_view key;
    (void)sc.str(key);
    keys.push_back(key);
  }
  offsets = slots_;
}

}  // namespace quillmere::state

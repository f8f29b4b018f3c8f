#include "state/store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/sha256.hpp"
#include "base/strings.hpp"

namespace quillmere::state {

namespace {

constexpr size_t kSumDigits = 16;
constexpr std::string_view kTransformMagic = "// quillmere-transform 2";

// Fed in pieces, it gives what it gives for the pieces put together.
class Checksum {
 public:
  explicit Checksum(uint64_t total) : h_(0x9e3779b97f4a7c15ULL ^ total) {}
  void add(std::string_view b) {
    size_t i = 0;
    while (pendingLen_ > 0 && pendingLen_ < 8 && i < b.size()) pending_[pendingLen_++] = b[i++];
    if (pendingLen_ == 8) {
      word(pending_);
      pendingLen_ = 0;
    }
    for (; i + 8 <= b.size(); i += 8) word(b.data() + i);
    while (i < b.size()) pending_[pendingLen_++] = b[i++];
  }
  uint64_t digest() {
    for (size_t i = 0; i < pendingLen_; ++i)
      h_ = (h_ ^ static_cast<unsigned char>(pending_[i])) * 0x100000001b3ULL;
    uint64_t h = h_;
    h ^= h >> 29;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 32);
  }

 private:
  void word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h_ = (h_ ^ w) * 0xff51afd7ed558ccdULL;
    h_ ^= h_ >> 32;
  }
  uint64_t h_;
  char pending_[8] = {};
  size_t pendingLen_ = 0;
};

std::string hexOf(uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * (7 - i)));
  return strings::Hex(std::string_view(b, 8));
}

uint64_t sumOf(const std::vector<std::string_view>& pieces) {
  uint64_t total = 0;
  for (auto p : pieces) total += p.size();
  Checksum sum(total);
  for (auto p : pieces) sum.add(p);
  return sum.digest();
}

}  // namespace

std::string ProjectsDir(const std::string& cacheDir) { return fs::Join(cacheDir, "projects"); }

std::string ProjectFile(const std::string& cacheDir, const std::string& root,
                        std::string_view ext) {
  return fs::Join(ProjectsDir(cacheDir), sha256::HexOf(root).append(ext));
}

std::string SiblingFile(const std::string& cacheFile, std::string_view ext) {
  std::string base = cacheFile;
  if (strings::EndsWith(base, kCacheExt)) base.resize(base.size() - kCacheExt.size());
  return base.append(ext);
}

std::string TransformFile(const std::string& cacheDir, std::string_view key) {
  return fs::Join(fs::Join(cacheDir, "transforms"), std::string(key) + ".js");
}

Status RemoveProjectFiles(const std::string& cacheDir, const std::string& root) {
  std::string file = ProjectFile(cacheDir, root);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    return Fail("failed to remove project cache: remove " + file + ": " + fs::ErrnoText(err));
  }
  // The files beside it are only speed-ups, and the journal is tied to the
  // file removed: stale ones are harmless.
  for (auto ext : {kJournalExt, kSlotsExt, kStatMemoExt, kSnapshotExt, kMonitorExt, kDirListingExt})
    ::unlink(SiblingFile(file, ext).c_str());
  return Ok();
}

Status Write(const std::string& path, const std::function<Status(fs::FdWriter&)>& fill) {
  TRY_WRAP(fs::MakeDirs(fs::Dir(path)), "failed to create cache directory");
  return fs::WriteFileAtomicWith(path, fill);
}

Status Write(const std::string& path, std::string_view content) {
  return Write(path, [&](fs::FdWriter& out) {
    out.write(content);
    return Ok();
  });
}

size_t SealLineSize(std::string_view magic) { return magic.size() + 1 + kSumDigits + 1; }

std::string SealLine(std::string_view magic, const std::vector<std::string_view>& pieces) {
  std::string line(magic);
  line += ' ';
  line += hexOf(sumOf(pieces));
  line += '\n';
  return line;
}

std::string Seal(std::string_view magic, std::string_view body) {
  return SealLine(magic, {body}).append(body);
}

std::optional<std::string_view> Unseal(std::string_view bytes, std::string_view magic) {
  size_t head = SealLineSize(magic);
  if (bytes.size() < head || bytes.substr(0, magic.size()) != magic || bytes[magic.size()] != ' ' ||
      bytes[head - 1] != '\n')
    return std::nullopt;
  std::string_view body = bytes.substr(head);
  if (bytes.substr(magic.size() + 1, kSumDigits) != hexOf(sumOf({body}))) return std::nullopt;
  return body;
}

Status WriteSealed(const std::string& path, std::string_view magic,
                   const std::vector<std::string_view>& pieces) {
  std::string line = SealLine(magic, pieces);
  return Write(path, [&](fs::FdWriter& out) {
    out.write(line);
    for (auto p : pieces) out.write(p);
    return Ok();
  });
}

Status WriteSealedStream(const std::string& path, std::string_view magic, size_t size,
                         const std::function<void(const PieceSink&)>& produce) {
  Checksum sum(size);
  size_t produced = 0;
  produce([&](std::string_view p) {
    sum.add(p);
    produced += p.size();
  });
  if (produced != size) return Fail("sealed body is not of its declared size");
  std::string line(magic);
  line += ' ';
  line += hexOf(sum.digest());
  line += '\n';
  return Write(path, [&](fs::FdWriter& out) {
    out.write(line);
    produce([&](std::string_view p) { out.write(p); });
    return Ok();
  });
}

std::optional<std::string> ReadTransform(const std::string& path) {
  auto bytes = fs::ReadFile(path);
  if (!bytes) return std::nullopt;
  auto body = Unseal(*bytes, kTransformMagic);
  if (!body) return std::nullopt;
  return std::string(*body);
}

Status WriteTransform(const std::string& path, std::string_view code) {
  return WriteSealed(path, kTransformMagic, {code});
}

}  // namespace quillmere::state

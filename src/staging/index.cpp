/*
 * Builds the whole index in memory (header, entries, then a SHA-1 of all that precedes it) and
 * writes it in one atomic step, so a refused entry leaves `path` untouched.
 */
#include "staging/index.hpp"

#include "base/fs.hpp"
#include "base/sha1.hpp"

namespace quillmere::staging {

namespace {

constexpr size_t kIdBytes = 20;
constexpr uint16_t kNameMask = 0x0FFF;

// Big-endian, as the index format requires.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

}  // namespace

bool WriteIndex(const std::string& path, const std::vector<traverser::IndexEntry>& entries) {
  std::string out = "DIRC";
  put32(out, 2);
  put32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    if (e.id.size() != kIdBytes) return false;
    const size_t start = out.size();
    out.append(24, '\0');  // no stat data: git compares the content
    put32(out, e.mode);
    out.append(12, '\0');  // uid, gid, size
    out.append(e.id);
    // Longer paths store 4095 as their length.
    const auto flags = static_cast<uint16_t>(std::min<size_t>(e.path.size(), kNameMask));
    out.push_back(static_cast<char>(flags >> 8));
    out.push_back(static_cast<char>(flags & 0xFF));
    out.append(e.path);
    const size_t len = out.size() - start;
    // Pads with 1 to 8 NULs to a multiple of 8, so the path always ends in one: "a.c" makes 65
    // bytes and gets 7.
    out.append(((len + 8) & ~size_t{7}) - len, '\0');
  }
  sha1::Hasher sha1;
  sha1.Update(out);
  const sha1::Digest digest = sha1.Finish();
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  fs::WriteOptions opts;
  opts.mode = 0600;
  return fs::WriteFileAtomic(path, out, opts).has_value();
}

}  // namespace quillmere::staging

#include "staging/index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <filesystem>
#include <utility>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "binmanager/hash.hpp"

namespace quillmere::staging {

namespace {

constexpr size_t kIdBytes = 20;  // SHA-1 object names; other formats decline
constexpr size_t kEntryFixed = 62;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0FFF;
constexpr uint16_t kIntentToAdd = 0x2000;

uint32_t be32(const char* p) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

uint16_t be16(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                               static_cast<unsigned char>(p[1]));
}

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// git's offset varint of a version 4 index.
std::optional<size_t> varint(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  auto c = static_cast<unsigned char>(s[pos++]);
  size_t v = c & 127;
  while (c & 128) {
    if (pos >= s.size() || v > (SIZE_MAX >> 8)) return std::nullopt;
    c = static_cast<unsigned char>(s[pos++]);
    v = ((v + 1) << 7) + (c & 127);
  }
  return v;
}

// The cache tree: each node is its name, its entry count (-1: invalid),
// its number of children, and the tree's name when valid; children follow
// their parent.
bool readTree(std::string_view d, size_t& pos, const std::string& parent,
              std::vector<CacheTreeNode>& out, int depth) {
  if (depth > 4096) return false;
  size_t nul = d.find('\0', pos);
  size_t nl = nul == std::string_view::npos ? nul : d.find('\n', nul);
  if (nl == std::string_view::npos) return false;
  std::string_view name = d.substr(pos, nul - pos);
  std::string_view counts = d.substr(nul + 1, nl - nul - 1);
  pos = nl + 1;
  size_t sp = counts.find(' ');
  if (sp == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string entries(counts.substr(0, sp)), subtrees(counts.substr(sp + 1));
  long count = std::strtol(entries.c_str(), &end, 10);
  if (entries.empty() || *end != '\0' || count < -1) return false;
  long kids = std::strtol(subtrees.c_str(), &end, 10);
  if (subtrees.empty() || *end != '\0' || kids < 0 || static_cast<size_t>(kids) > d.size())
    return false;
  CacheTreeNode node;
  node.path = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
  if (count >= 0) {
    if (pos + kIdBytes > d.size()) return false;
    node.valid = true;
    node.id = std::string(d.substr(pos, kIdBytes));
    pos += kIdBytes;
  }
  const std::string path = node.path;
  out.push_back(std::move(node));
  for (long k = 0; k < kids; ++k)
    if (!readTree(d, pos, path, out, depth + 1)) return false;
  return true;
}

// Whether `config` (a git config file) chooses an object format other than
// SHA-1; read as text, which errs towards declining.
bool otherObjectFormat(const std::string& configFile) {
  auto text = fs::ReadFile(configFile);
  if (!text) return false;
  std::string lower = strings::ToLower(*text);
  return lower.find("objectformat") != std::string::npos;
}

}  // namespace

std::optional<std::string> IndexPath(const std::string& root) {
  if (std::getenv("GIT_DIR") != nullptr || std::getenv("GIT_COMMON_DIR") != nullptr)
    return std::nullopt;
  std::string gitDir = fs::Join(root, ".git");
  if (!fs::IsDir(gitDir)) {
    // A linked worktree or a separated git directory: ".git" names it.
    auto text = fs::ReadFile(gitDir);
    if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
    std::string named(strings::TrimSpace(std::string_view(*text).substr(8)));
    gitDir = named.starts_with("/") ? named : fs::Join(root, named);
  }
  std::string common = gitDir;
  if (auto c = fs::ReadFile(fs::Join(gitDir, "commondir")); c) {
    std::string named(strings::TrimSpace(*c));
    common = named.starts_with("/") ? named : fs::Join(gitDir, named);
  }
  if (otherObjectFormat(fs::Join(common, "config"))) return std::nullopt;
  if (const char* file = std::getenv("GIT_INDEX_FILE"); file != nullptr && *file != '\0') {
    std::string f = file;
    if (f.front() == '/') return f;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return fs::Join(cwd.string(), f);
  }
  return fs::Join(gitDir, "index");
}

Index::Index(Index&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      version_(other.version_),
      count_(other.count_),
      tree_(std::move(other.tree_)) {}

Index::~Index() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

// Walks the entries: calls `visit` with each (when given) and returns where
// the entries end, or nullopt when they are not what this reader handles.
static std::optional<size_t> walkEntries(std::string_view d, uint32_t version, uint32_t count,
                                         const std::function<void(const IndexEntry&)>* visit) {
  const size_t body = d.size() - kIdBytes;  // the trailing checksum is not read
  size_t pos = 12;
  std::string previous;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kEntryFixed > body) return std::nullopt;
    const char* e = d.data() + pos;
    const uint16_t flags = be16(e + 60);
    size_t fixed = kEntryFixed;
    if (flags & kStageMask) return std::nullopt;  // a merge in progress
    if (flags & kExtended) {
      if (version < 3 || pos + fixed + 2 > body) return std::nullopt;
      if (be16(e + fixed) & kIntentToAdd) return std::nullopt;
      fixed += 2;
    }
    IndexEntry entry;
    entry.mode = be32(e + 24);
    if (entry.mode == 040000) return std::nullopt;  // a sparse directory entry
    entry.id = d.substr(pos + 40, kIdBytes);
    const size_t start = pos;
    pos += fixed;
    if (version == 4) {
      auto strip = varint(d, pos);
      size_t nul = d.find('\0', pos);
      if (!strip || *strip > previous.size() || nul == std::string_view::npos || nul >= body)
        return std::nullopt;
      previous.resize(previous.size() - *strip);
      previous.append(d.substr(pos, nul - pos));
      pos = nul + 1;
      entry.path = previous;
    } else {
      // The flags hold the name's length unless it is too long for them.
      size_t len = flags & kNameMask;
      if (len == kNameMask) {
        size_t nul = d.find('\0', pos + len);
        if (nul == std::string_view::npos) return std::nullopt;
        len = nul - pos;
      }
      if (pos + len >= body || d[pos + len] != '\0') return std::nullopt;
      entry.path = d.substr(pos, len);
      // Entries are padded with 1 to 8 NULs to a multiple of 8 bytes.
      pos = start + ((fixed + len + 8) & ~size_t{7});
      if (pos > body) return std::nullopt;
    }
    if (visit != nullptr) (*visit)(entry);
  }
  return pos;
}

void Index::ForEach(const std::function<void(const IndexEntry&)>& visit) const {
  (void)walkEntries(bytes(), version_, count_, &visit);
}

std::optional<Index> ReadIndex(const std::string& path) {
  Index ix;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(12 + kIdBytes)) {
    ::close(fd);
    return std::nullopt;
  }
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                     MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  ix.data_ = static_cast<const char*>(map);
  ix.size_ = static_cast<size_t>(st.st_size);
  std::string_view d = ix.bytes();
  if (d.substr(0, 4) != "DIRC") return std::nullopt;
  ix.version_ = be32(d.data() + 4);
  if (ix.version_ < 2 || ix.version_ > 4) return std::nullopt;
  ix.count_ = be32(d.data() + 8);
  const size_t body = d.size() - kIdBytes;
  if (ix.count_ > body / kEntryFixed) return std::nullopt;
  auto end = walkEntries(d, ix.version_, ix.count_, nullptr);
  if (!end) return std::nullopt;
  size_t pos = *end;
  while (pos < body) {
    if (pos + 8 > body) return std::nullopt;
    std::string_view sig = d.substr(pos, 4);
    const size_t size = be32(d.data() + pos + 4);
    pos += 8;
    if (size > body - pos) return std::nullopt;
    std::string_view data = d.substr(pos, size);
    pos += size;
    if (sig == "TREE") {
      size_t at = 0;
      if (!data.empty() && !readTree(data, at, "", ix.tree_, 0)) return std::nullopt;
    } else if (sig[0] < 'A' || sig[0] > 'Z') {
      return std::nullopt;  // a required extension: a split index, a sparse index, …
    }
  }
  return ix;
}

bool WriteIndex(const std::string& path, const std::vector<IndexEntry>& entries) {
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
    const auto flags = static_cast<uint16_t>(std::min<size_t>(e.path.size(), kNameMask));
    out.push_back(static_cast<char>(flags >> 8));
    out.push_back(static_cast<char>(flags & 0xFF));
    out.append(e.path);
    const size_t len = out.size() - start;
    out.append(((len + 8) & ~size_t{7}) - len, '\0');
  }
  auto sha1 = binmanager::NewHasher("sha1");
  if (!sha1) return false;
  (*sha1)->Update(out);
  const std::string hex = (*sha1)->HexDigest();
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  fs::WriteOptions opts;
  opts.mode = 0600;
  return fs::WriteFileAtomic(path, out, opts).has_value();
}

}  // namespace quillmere::staging

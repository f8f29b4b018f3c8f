#include "traverser/git_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace quillmere::traverser {

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeGitlink = 0160000;
constexpr uint32_t kTypeDir = 0040000;  // a sparse index's directory entry

uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

// Paths as git stores them: relative, no empty, "." or ".." segment.
bool plainPath(std::string_view p) {
  return !p.empty() && p.front() != '/' && p.back() != '/' && fs::IsCleanRelative(p);
}

// git's offset varint of a version 4 index: bytes to drop from the
// previous path.
bool varint(std::string_view b, size_t end, size_t& p, uint64_t& out) {
  if (p >= end) return false;
  auto c = static_cast<unsigned char>(b[p++]);
  out = c & 127;
  while ((c & 128) != 0) {
    if (p >= end || out > (1u << 24)) return false;
    c = static_cast<unsigned char>(b[p++]);
    out = ((out + 1) << 7) | (c & 127);
  }
  return true;
}

// The cache tree: each node is its name, its entry count (-1: invalid),
// its number of children and, when valid, the tree's name; children follow
// their parent.
bool readTree(std::string_view d, size_t& pos, const std::string& parent, size_t hashLen,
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
  auto count = strings::ParseInt(counts.substr(0, sp));
  auto kids = strings::ParseInt(counts.substr(sp + 1));
  if (!count || !kids || *count < -1 || *kids < 0 || static_cast<size_t>(*kids) > d.size())
    return false;
  CacheTreeNode node;
  node.path = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
  if (*count >= 0) {
    if (pos + hashLen > d.size()) return false;
    node.valid = true;
    node.id = std::string(d.substr(pos, hashLen));
    pos += hashLen;
  }
  const std::string path = node.path;
  out.push_back(std::move(node));
  for (long long k = 0; k < *kids; ++k)
    if (!readTree(d, pos, path, hashLen, out, depth + 1)) return false;
  return true;
}

// One pass over the bytes with the object names `hashLen` bytes long (SHA-1
// or SHA-256 repositories); an index read with the wrong length does not end
// where its trailing hash begins, so the parse checks the guess. Paths of
// versions 2 and 3 are views into `b`; version 4 shares prefixes between
// entries, so its paths are spelled out and live until the next entry.
// Without `visit` the paths are neither spelled out nor checked, and only
// what `light` holds is noted of each entry.
Status visitWith(std::string_view b, uint32_t version, uint32_t count, size_t hashLen,
                 const IndexVisitor& visit, std::vector<CacheTreeNode>* tree,
                 IndexSummary* light = nullptr) {
  auto bad = [](const char* why) { return Fail(std::string("unsupported index: ") + why); };
  if (b.size() < 12 + hashLen) return bad("truncated");
  const size_t end = b.size() - hashLen;
  const char* d = b.data();
  size_t pos = 12;
  std::string spelled, prevSpelled;  // version 4: this entry's path and the last one's
  std::string_view prev;
  for (uint32_t i = 0; i < count; ++i) {
    // ctime, mtime (8 bytes each), dev, ino, mode, uid, gid, size, the
    // object name, then the flags.
    size_t fixed = 40 + hashLen + 2;
    if (end - pos < fixed) return bad("truncated entry");
    IndexEntry e;
    e.mode = be32(d + pos + 24);
    e.id = b.substr(pos + 40, hashLen);
    uint16_t flags = be16(d + pos + 40 + hashLen);
    e.stage = (flags >> 12) & 3;
    if ((flags & 0x4000) != 0) {
      if (version < 3) return bad("extended flags before version 3");
      fixed += 2;
      if (end - pos < fixed) return bad("truncated entry");
      e.intentToAdd = (be16(d + pos + fixed - 2) & 0x2000) != 0;
    }
    uint32_t type = e.mode & kTypeMask;
    if (type == kTypeDir) return bad("sparse directory entry");
    if (type != 0100000 && type != 0120000 && type != kTypeGitlink) return bad("unknown mode");
    size_t nameAt = pos + fixed;
    if (light != nullptr) {
      if (e.stage != 0 || e.intentToAdd) light->unusual = true;
      // Just past the name: its NUL (version 4) or its padding.
      size_t p = nameAt;
      uint64_t strip = 0;
      size_t len = flags & 0x0fff;
      if (version == 4 && !varint(b, end, p, strip)) return bad("bad name prefix");
      if (version == 4 || len == 0x0fff) {
        size_t nul = b.find('\0', version == 4 ? p : nameAt + len);
        if (nul == std::string_view::npos || nul >= end) return bad("truncated name");
        len = nul - nameAt;
      }
      size_t next = version == 4 ? nameAt + len + 1 : pos + ((fixed + len + 8) & ~size_t{7});
      if (next > end) return bad("truncated entry");
      for (size_t k = nameAt + len; version != 4 && k < next; ++k)
        if (d[k] != '\0') return bad("bad padding");
      pos = next;
      continue;
    }
    if (version == 4) {
      size_t p = nameAt;
      uint64_t strip = 0;
      if (!varint(b, end, p, strip) || strip > prev.size()) return bad("bad name prefix");
      size_t nul = b.find('\0', p);
      if (nul == std::string_view::npos || nul >= end) return bad("truncated name");
      spelled.assign(prev.substr(0, prev.size() - strip));
      spelled.append(d + p, nul - p);
      e.path = spelled;
      pos = nul + 1;
    } else {
      // The flags hold the name's length unless it is too long for them.
      size_t len = flags & 0x0fff;
      if (len == 0x0fff) {
        size_t nul = b.find('\0', nameAt + len);
        if (nul == std::string_view::npos || nul >= end) return bad("truncated name");
        len = nul - nameAt;
      }
      // Entries are padded with NULs to a multiple of eight bytes.
      size_t next = pos + ((fixed + len + 8) & ~size_t{7});
      if (next > end) return bad("truncated entry");
      for (size_t k = nameAt + len; k < next; ++k)
        if (d[k] != '\0') return bad("bad padding");
      e.path = b.substr(nameAt, len);
      if (e.path.find('\0') != std::string_view::npos) return bad("bad name length");
      pos = next;
    }
    if (!plainPath(e.path)) return bad("bad path");
    if (e.path < prev) return bad("entries out of order");
    visit(e);
    if (version == 4) {
      prevSpelled.swap(spelled);
      prev = prevSpelled;
    } else {
      prev = e.path;
    }
  }
  // Extensions: an upper-case signature marks one that may be skipped;
  // the others (a split index's "link", a sparse index's "sdir") change
  // what the entries mean.
  while (end - pos >= 8) {
    std::string_view sig = b.substr(pos, 4);
    uint32_t size = be32(d + pos + 4);
    if (sig[0] < 'A' || sig[0] > 'Z') return bad("required extension");
    if (end - pos - 8 < size) return bad("truncated extension");
    if (tree != nullptr && sig == "TREE") {
      std::string_view data = b.substr(pos + 8, size);
      size_t at = 0;
      if (!data.empty() && !readTree(data, at, "", hashLen, *tree, 0)) return bad("cache tree");
    }
    pos += 8 + size;
  }
  if (pos != end) return bad("trailing bytes");
  return Ok();
}

// The length of the object names: the first entry read with SHA-1's length
// must have its name where its flags say; otherwise it is SHA-256's.
size_t guessHashLen(std::string_view b, uint32_t version, uint32_t count) {
  if (count == 0 || version == 4) return 0;  // both are tried
  for (size_t hashLen : {size_t{20}, size_t{32}}) {
    size_t nameAt = 12 + 40 + hashLen + 2;
    if (b.size() < nameAt + 1) continue;
    uint16_t flags = be16(b.data() + 12 + 40 + hashLen);
    if ((flags & 0x4000) != 0) nameAt += 2;
    size_t len = flags & 0x0fff;
    if (len < 0x0fff && nameAt + len < b.size() && b[nameAt + len] == '\0' &&
        b.substr(nameAt, len).find('\0') == std::string_view::npos)
      return hashLen;
  }
  return 0;
}

// Checks the header, then reads with each hash length an index may use (the
// one its entries give away, when they do); `attempt` fails where the
// length does not fit.
Status withHashLen(
    std::string_view b,
    const std::function<Status(uint32_t version, uint32_t count, size_t hashLen)>& attempt) {
  if (b.size() < 12 || b.substr(0, 4) != "DIRC") return Fail("unsupported index: bad signature");
  uint32_t version = be32(b.data() + 4);
  if (version < 2 || version > 4) return Fail("unsupported index: version");
  uint32_t count = be32(b.data() + 8);
  if (count > b.size() / 62) return Fail("unsupported index: entry count");
  const size_t guess = guessHashLen(b, version, count);
  Status last = Fail("unsupported index");
  for (size_t hashLen : {size_t{20}, size_t{32}}) {
    if (guess != 0 && hashLen != guess) continue;
    last = attempt(version, count, hashLen);
    if (last) return last;
  }
  return last;
}

}  // namespace

TrackedFiles::TrackedFiles(std::vector<Entry> entries, std::shared_ptr<const void> storage)
    : entries_(std::move(entries)) {
  keep(std::move(storage));
  // One pass tells whether the entries are in order and whether a path
  // repeats (conflict stages do); an index read as git wrote it needs no
  // more.
  bool sorted = true;
  bool repeats = false;
  for (size_t i = 1; i < entries_.size() && sorted; ++i) {
    int order = entries_[i - 1].path.compare(entries_[i].path);
    sorted = order <= 0;
    repeats = repeats || order == 0;
  }
  if (!sorted)
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (!sorted || repeats)
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                   entries_.end());
}

TrackedFiles::Dir TrackedFiles::In(std::string_view rel) const {
  Dir out;
  std::string prefix;
  if (!rel.empty() && rel != ".") prefix.append(rel).push_back('/');
  auto at = [&](std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const Entry& e, std::string_view k) { return e.path < k; });
  };
  auto it = at(prefix);
  std::string past;
  while (it != entries_.end() && it->path.substr(0, prefix.size()) == prefix) {
    std::string_view rest = it->path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      (it->gitlink ? out.gitlinks : out.files).push_back(rest);
      ++it;
      continue;
    }
    std::string_view name = rest.substr(0, slash);
    out.dirs.push_back(name);
    // Past everything below this subdirectory: '0' follows '/'.
    past.assign(prefix).append(name).push_back('0');
    it = at(past);
  }
  // "a-b/..." sorts before "a/..." in the index, not by name.
  std::sort(out.dirs.begin(), out.dirs.end());
  return out;
}

bool TrackedFiles::InsideGitlink(std::string_view rel) const {
  if (rel.empty() || rel == ".") return false;
  for (size_t slash = 0; slash != std::string_view::npos;) {
    slash = rel.find('/', slash + 1);
    std::string_view above = rel.substr(0, slash);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), above,
                               [](const Entry& e, std::string_view k) { return e.path < k; });
    if (it != entries_.end() && it->path == above && it->gitlink) return true;
  }
  return false;
}

Status VisitIndex(std::string_view b, const IndexVisitor& visit, std::vector<CacheTreeNode>* tree) {
  // A wrong guess may fail after some entries were visited: the visitor is
  // told to start over by an entry with an empty path.
  return withHashLen(b, [&](uint32_t version, uint32_t count, size_t hashLen) {
    if (tree != nullptr) tree->clear();
    Status st = visitWith(b, version, count, hashLen, visit, tree);
    if (!st) visit(IndexEntry{});
    return st;
  });
}

Status SummarizeIndex(std::string_view b, std::vector<CacheTreeNode>& tree, IndexSummary& out) {
  return withHashLen(b, [&](uint32_t version, uint32_t count, size_t hashLen) {
    tree.clear();
    out = IndexSummary{hashLen, false};
    return visitWith(b, version, count, hashLen, {}, &tree, &out);
  });
}

Result<TrackedFiles> ParseIndex(std::string_view b, std::shared_ptr<const void> owner) {
  // Version 4 paths are spelled out into an arena, kept as (offset,
  // length) until it stops growing.
  auto arena = std::make_shared<std::string>();
  std::vector<std::pair<size_t, size_t>> spelled;
  std::vector<TrackedFiles::Entry> entries;
  const bool v4 = b.size() >= 8 && be32(b.data() + 4) == 4;
  // The header's entry count, bounded by what the bytes can hold.
  if (b.size() >= 12) entries.reserve(std::min<size_t>(be32(b.data() + 8), b.size() / 62));
  TRY(VisitIndex(b, [&](const IndexEntry& e) {
    if (e.path.empty()) {  // start over
      entries.clear();
      spelled.clear();
      arena->clear();
      return;
    }
    if (v4) {
      spelled.emplace_back(arena->size(), e.path.size());
      arena->append(e.path);
    }
    entries.push_back({e.path, (e.mode & kTypeMask) == kTypeGitlink});
  }));
  for (size_t i = 0; i < spelled.size(); ++i)
    entries[i].path = std::string_view(*arena).substr(spelled[i].first, spelled[i].second);
  TrackedFiles out(std::move(entries), std::move(owner));
  out.keep(std::move(arena));
  return out;
}

TrackedFiles ParseLsFilesStage(std::string output) {
  auto text = std::make_shared<const std::string>(std::move(output));
  std::string_view all = *text;
  // "<mode> <object> <stage>\t<path>\0" per entry.
  std::vector<TrackedFiles::Entry> entries;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nul = all.find('\0', pos);
    if (nul == std::string_view::npos) nul = all.size();
    std::string_view line = all.substr(pos, nul - pos);
    pos = nul + 1;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    entries.push_back({line.substr(tab + 1), line.substr(0, 7) == "160000 "});
  }
  return TrackedFiles(std::move(entries), std::move(text));
}

Result<TrackedFiles> ReadTrackedFiles(const std::string& root, const std::string& indexFile) {
  auto mapped = MappedFile::Open(indexFile);
  if (!mapped && mapped.error().kind() == ErrorKind::NotFound) return TrackedFiles();
  if (mapped) {
    std::string_view view = (*mapped)->bytes();
    if (auto parsed = ParseIndex(view, std::move(*mapped))) return parsed;
  }
  process::Options o;
  o.argv = {"git", "ls-files", "-z", "--stage"};
  o.cwd = root;
  o.output = process::OutputMode::StdoutOnly;
  auto r = process::Run(o);
  if (r.exitCode != 0) return Fail("git ls-files: " + (r.started() ? r.errorOutput : r.startError));
  return ParseLsFilesStage(std::move(r.output));
}

}  // namespace quillmere::traverser

#include "traverser/git_index.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/fs.hpp"
#include "base/process.hpp"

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

// One pass over the bytes with a guess at the object hash's length (SHA-1
// or SHA-256 repositories); an index read with the wrong guess does not end
// where its trailing hash begins, so the guess is checked by the parse.
// Paths of versions 2 and 3 are views into `b`; version 4 shares prefixes
// between entries, so its paths are spelled out in `arena`.
Result<std::vector<TrackedFiles::Entry>> parseWith(std::string_view b, uint32_t version,
                                                   uint32_t count, size_t hashLen,
                                                   std::string& arena) {
  auto bad = [](const char* why) { return Fail(std::string("unsupported index: ") + why); };
  if (b.size() < 12 + hashLen) return bad("truncated");
  const size_t end = b.size() - hashLen;
  const char* d = b.data();
  size_t pos = 12;
  std::vector<TrackedFiles::Entry> out;
  out.reserve(count);
  // Version 4 paths as (offset, length) in the arena until it stops growing.
  std::vector<std::pair<size_t, size_t>> spelled;
  arena.clear();
  std::string_view prev;
  std::string spelledPath, prevSpelled;  // version 4: this entry's path and the last one's
  for (uint32_t i = 0; i < count; ++i) {
    // ctime, mtime (8 bytes each), dev, ino, mode, uid, gid, size, the
    // object name, then the flags.
    size_t fixed = 40 + hashLen + 2;
    if (end - pos < fixed) return bad("truncated entry");
    uint32_t mode = be32(d + pos + 24);
    uint16_t flags = be16(d + pos + 40 + hashLen);
    if ((flags & 0x4000) != 0) {
      if (version < 3) return bad("extended flags before version 3");
      fixed += 2;
      if (end - pos < fixed) return bad("truncated entry");
    }
    uint32_t type = mode & kTypeMask;
    if (type == kTypeDir) return bad("sparse directory entry");
    if (type != 0100000 && type != 0120000 && type != kTypeGitlink) return bad("unknown mode");
    size_t nameAt = pos + fixed;
    std::string_view path;
    if (version == 4) {
      // The number of bytes to drop from the previous path, then the rest.
      size_t p = nameAt;
      if (p >= end) return bad("truncated name");
      auto c = static_cast<unsigned char>(d[p++]);
      uint64_t strip = c & 127;
      while ((c & 128) != 0) {
        if (p >= end || strip > (1u << 24)) return bad("bad name prefix");
        c = static_cast<unsigned char>(d[p++]);
        strip = ((strip + 1) << 7) | (c & 127);
      }
      if (strip > prev.size()) return bad("bad name prefix");
      size_t nul = b.find('\0', p);
      if (nul == std::string_view::npos || nul >= end) return bad("truncated name");
      spelledPath.assign(prev.substr(0, prev.size() - strip));
      spelledPath.append(d + p, nul - p);
      spelled.emplace_back(arena.size(), spelledPath.size());
      arena.append(spelledPath);
      path = spelledPath;
      pos = nul + 1;
    } else {
      size_t nul = b.find('\0', nameAt);
      if (nul == std::string_view::npos || nul >= end) return bad("truncated name");
      size_t len = nul - nameAt;
      if ((flags & 0x0fff) != std::min<size_t>(len, 0x0fff)) return bad("name length");
      // Entries are padded with NULs to a multiple of eight bytes.
      size_t next = pos + ((fixed + len + 8) & ~size_t{7});
      if (next > end) return bad("truncated entry");
      for (size_t k = nul; k < next; ++k)
        if (d[k] != '\0') return bad("bad padding");
      path = b.substr(nameAt, len);
      pos = next;
    }
    if (!plainPath(path)) return bad("bad path");
    if (path < prev) return bad("entries out of order");
    out.push_back({path, type == kTypeGitlink});
    if (version == 4) {
      prevSpelled.swap(spelledPath);
      prev = prevSpelled;
    } else {
      prev = path;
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
    pos += 8 + size;
  }
  if (pos != end) return bad("trailing bytes");
  for (size_t i = 0; i < spelled.size(); ++i)
    out[i].path = std::string_view(arena).substr(spelled[i].first, spelled[i].second);
  return out;
}

}  // namespace

TrackedFiles::TrackedFiles(std::vector<Entry> entries, std::shared_ptr<const void> storage)
    : entries_(std::move(entries)) {
  keep(std::move(storage));
  auto byPath = [](const Entry& a, const Entry& b) { return a.path < b.path; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), byPath))
    std::sort(entries_.begin(), entries_.end(), byPath);
  // Conflict stages repeat a path.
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
    it = at(prefix + std::string(name) + '0');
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

Result<TrackedFiles> ParseIndex(std::string_view b, std::shared_ptr<const void> owner) {
  if (b.size() < 12 || b.substr(0, 4) != "DIRC") return Fail("unsupported index: bad signature");
  uint32_t version = be32(b.data() + 4);
  if (version < 2 || version > 4) return Fail("unsupported index: version");
  uint32_t count = be32(b.data() + 8);
  if (count > b.size() / 62) return Fail("unsupported index: entry count");
  Error last("unsupported index");
  auto arena = std::make_shared<std::string>();
  for (size_t hashLen : {size_t{20}, size_t{32}}) {
    auto entries = parseWith(b, version, count, hashLen, *arena);
    if (!entries) {
      last = entries.error();
      continue;
    }
    TrackedFiles out(std::move(*entries), std::move(owner));
    out.keep(std::move(arena));
    return out;
  }
  return Fail(std::move(last));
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
  auto bytes = fs::FileBytes::Open(indexFile);
  if (!bytes && bytes.error().kind() == ErrorKind::NotFound) return TrackedFiles();
  if (bytes) {
    auto held = std::make_shared<const fs::FileBytes>(std::move(*bytes));
    std::string_view view = held->bytes();
    if (auto parsed = ParseIndex(view, std::move(held))) return parsed;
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

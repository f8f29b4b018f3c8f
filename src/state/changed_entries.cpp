/*
 * Records entries by appending to shared buffers and pointing at the data by position, so growth
 * of a buffer invalidates no record. Set and Record both go through slot, which finds or adds the
 * record by linear probing, while lookups go through find. Entries are never removed, so a free
 * slot always ends a probe. Replaced hashes and tool lists stay behind unused in arena_ and pool_.
 * References to records and views into the arena hold only until the next addition.
 */
#include "state/changed_entries.hpp"

#include <algorithm>
#include <limits>

#include "base/strings.hpp"
#include "state/cache_file.hpp"

namespace quillmere::state {

namespace {

size_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

// A lower-case hex SHA-256, which is kept as its 32 bytes (half the room);
// any other text is kept as it is.
bool isHexDigest(std::string_view h) {
  // Upper-case digits are refused because the 32 bytes could not tell which case to spell out
  // again.
  return h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

uint32_t ChangedEntries::add(std::string_view s) {
  auto at = static_cast<uint32_t>(arena_.size());
  arena_ += s;
  return at;
}

uint32_t ChangedEntries::toolId(std::string_view name) {
  // A run has a handful of tools: a scan is quicker than a map.
  for (size_t i = 0; i < tools_.size(); ++i)
    if (tools_[i] == name) return static_cast<uint32_t>(i);
  tools_.emplace_back(name);
  return static_cast<uint32_t>(tools_.size() - 1);
}

const ChangedEntries::Rec* ChangedEntries::find(std::string_view rel) const {
  if (slots_.empty()) return nullptr;
  // The capacity is a power of two, so the mask replaces a modulo and wraps the probe: with 16
  // slots, 15 is followed by 0. The loop ends because the table always keeps free slots.
  size_t mask = slots_.size() - 1;
  for (size_t i = hashOf(rel) & mask;; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0) return nullptr;
    const Rec& r = recs_[s - 1];
    if (text(r.key, r.keyLen) == rel) return &r;
  }
}

ChangedEntries::Rec& ChangedEntries::slot(std::string_view rel, bool& inserted) {
  inserted = false;
  // Growing comes before probing, since a rehash would make the position found below stale. An
  // empty table starts at 16 slots; those hold 10 records, and with 10 present the next call
  // doubles them (11 * 3 > 16 * 2).
  if ((recs_.size() + 1) * 3 > slots_.size() * 2) rehash(std::max<size_t>(16, slots_.size() * 2));
  size_t mask = slots_.size() - 1;
  size_t i = hashOf(rel) & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    Rec& r = recs_[slots_[i] - 1];
    if (text(r.key, r.keyLen) == rel) return r;
  }
  inserted = true;
  Rec r;
  r.key = add(rel);
  r.keyLen = static_cast<uint32_t>(rel.size());
  recs_.push_back(r);
  // The size after the push is the new record's index plus one, which keeps 0 for free slots.
  slots_[i] = static_cast<uint32_t>(recs_.size());
  return recs_.back();
}

void ChangedEntries::rehash(size_t cap) {
  slots_.assign(cap, 0);
  for (size_t k = 0; k < recs_.size(); ++k) {
    // Keys in recs_ are unique, so the first free slot will do without comparing any text.
    size_t i = hashOf(text(recs_[k].key, recs_[k].keyLen)) & (cap - 1);
    while (slots_[i] != 0) i = (i + 1) & (cap - 1);
    slots_[i] = static_cast<uint32_t>(k + 1);
  }
}

void ChangedEntries::Reserve(size_t entries, size_t bytes) {
  size_t want = recs_.size() + entries;
  recs_.reserve(want);
  pool_.reserve(pool_.size() + entries);
  arena_.reserve(arena_.size() + bytes);
  // At most two thirds full, so that a probe ends soon.
  size_t cap = std::max<size_t>(16, slots_.size());
  while (cap * 2 < want * 3) cap <<= 1;
  // For 20 entries in all, 16 slots are too few (32 < 60) and 32 are enough (64 >= 60).
  if (cap != slots_.size()) rehash(cap);
}

std::string_view ChangedEntries::contentOf(const Rec& r, std::array<char, 64>& buf) const {
  // The result views either the arena or the caller's buf, so it must not outlive buf or a later
  // addition.
  if (!(r.hashLen & kRawHash)) return text(r.hash, r.hashLen);
  strings::HexInto(text(r.hash, r.hashLen & ~kRawHash), buf.data());
  return {buf.data(), buf.size()};
}

void ChangedEntries::setHash(Rec& r, std::string_view hash) {
  if (isHexDigest(hash)) {
    auto at = arena_.size();
    arena_.resize(at + hash.size() / 2);
    if (strings::UnhexInto(hash, arena_.data() + at)) {
      r.hash = static_cast<uint32_t>(at);
      // A 64-digit hash is stored with length 32 and the top bit set, 0x80000020; contentOf clears
      // the bit to get the length back.
      r.hashLen = static_cast<uint32_t>(hash.size() / 2) | kRawHash;
      return;
    }
    arena_.resize(at);
  }
  r.hash = add(hash);
  r.hashLen = static_cast<uint32_t>(hash.size());
}

void ChangedEntries::assign(Rec& r, const FileEntry& e) {
  setHash(r, e.ContentHash);
  // Both lists form one run, lint before fix, so a single start and two counts describe them.
  r.tools = static_cast<uint32_t>(pool_.size());
  for (const auto& t : e.Lint) pool_.push_back(toolId(t));
  for (const auto& t : e.Fix) pool_.push_back(toolId(t));
  r.lint = static_cast<uint16_t>(std::min<size_t>(e.Lint.size(), UINT16_MAX));
  r.fix = static_cast<uint16_t>(std::min<size_t>(e.Fix.size(), UINT16_MAX));
}

void ChangedEntries::Set(std::string_view rel, const FileEntry& e) {
  bool inserted = false;
  Rec& r = slot(rel, inserted);
  assign(r, e);
}

std::optional<FileEntry> ChangedEntries::Get(std::string_view rel) const {
  const Rec* r = find(rel);
  if (!r) return std::nullopt;
  return At(static_cast<uint32_t>(r - recs_.data()));
}

std::optional<ChangedEntries::Found> ChangedEntries::Find(std::string_view rel,
                                                          std::string_view tool, bool fix) const {
  const Rec* r = find(rel);
  if (!r) return std::nullopt;
  std::array<char, 64> buf;
  Found out{std::string(contentOf(*r, buf)), false};
  // With tools at 10, two lint tools and one fix tool, lint covers positions 10 and 11 and fix
  // covers 12.
  uint32_t from = r->tools + (fix ? r->lint : 0u), n = fix ? r->fix : r->lint;
  for (uint32_t k = from; k < from + n && !out.lists; ++k) out.lists = tools_[pool_[k]] == tool;
  return out;
}

bool ChangedEntries::Record(std::string_view rel, std::string_view tool, bool lint,
                            std::string_view hash,
                            const std::function<std::optional<FileEntry>()>& earlier) {
  bool inserted = false;
  Rec* r = &slot(rel, inserted);
  if (inserted) {
    // The earlier entry is asked for only when the path is new here; after that the record itself
    // is the truth. The callback must not add entries to this object, because r points into recs_.
    auto before = earlier ? earlier() : std::nullopt;
    if (before) assign(*r, *before);
  }
  std::array<char, 64> buf;
  std::string_view had = contentOf(*r, buf);
  // Decided before setHash, which may move the arena that had views. A new record without an
  // earlier entry has an empty hash and so does not count as reset.
  bool reset = !had.empty() && had != hash;
  if (had != hash) {
    setHash(*r, hash);
    // The listed tools ran on other content, so neither list may carry over to the new hash.
    r->lint = r->fix = 0;
  }
  uint32_t id = toolId(tool);
  uint32_t from = r->tools + (lint ? 0u : r->lint), n = lint ? r->lint : r->fix;
  for (uint32_t k = from; k < from + n; ++k)
    if (pool_[k] == id) return reset;
  // The lists move to the end of the pool with the tool added; the old run
  // stays unused (an entry gains a tool or two per run).
  auto at = static_cast<uint32_t>(pool_.size());
  for (uint32_t k = 0; k < r->lint; ++k) pool_.push_back(pool_[r->tools + k]);
  // The tool goes at the end of its own list, which keeps lint before fix: lint [0] and fix [1]
  // with lint tool 2 added become 0, 2, 1.
  if (lint) pool_.push_back(id);
  for (uint32_t k = 0; k < r->fix; ++k) pool_.push_back(pool_[r->tools + r->lint + k]);
  if (!lint) pool_.push_back(id);
  // Set only after both copies, which still read from the old start.
  r->tools = at;
  (lint ? r->lint : r->fix)++;
  return reset;
}

std::vector<uint32_t> ChangedEntries::Sorted() const {
  std::vector<uint32_t> out(recs_.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(i);
  // Sorts positions and leaves recs_ alone, because slots_ refers to records by index.
  std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return KeyAt(a) < KeyAt(b); });
  return out;
}

std::string_view ChangedEntries::KeyAt(uint32_t i) const {
  return text(recs_[i].key, recs_[i].keyLen);
}

FileEntry ChangedEntries::At(uint32_t i) const {
  const Rec& r = recs_[i];
  FileEntry e;
  std::array<char, 64> buf;
  e.ContentHash = std::string(contentOf(r, buf));
  for (uint32_t k = 0; k < r.lint; ++k) e.Lint.push_back(tools_[pool_[r.tools + k]]);
  for (uint32_t k = 0; k < r.fix; ++k) e.Fix.push_back(tools_[pool_[r.tools + r.lint + k]]);
  return e;
}

void ChangedEntries::ForEach(
    const std::function<void(std::string_view, const FileEntry&)>& fn) const {
  // Each entry is rebuilt just for its call, so fn must copy what it wants to keep, and it must
  // not add entries while the key views the arena.
  for (uint32_t i : Sorted()) fn(KeyAt(i), At(i));
}

}  // namespace quillmere::state

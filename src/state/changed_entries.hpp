#pragma once
// The entries a run records over a cache file it read, in compact form:
// every path and hash in one arena (a SHA-256 in hex as its 32 bytes), tool names interned,
// fixed-size records whose tool lists are runs of indices in one pool, and an open-addressing
// index. A cold run records an entry for every file, so a map of FileEntry
// values (four allocations each) would be most of its memory.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::state {

struct FileEntry;

class ChangedEntries {
 public:
  // rel's entry, if one was recorded.
  std::optional<FileEntry> Get(std::string_view rel) const;
  // When rel's entry was recorded: its hash, and whether its lint (or fix)
  // list names `tool`.
  struct Found {
    std::string hash;
    bool lists = false;
  };
  std::optional<Found> Find(std::string_view rel, std::string_view tool, bool fix) const;
  // Puts `e` in place of rel's entry.
  void Set(std::string_view rel, const FileEntry& e);
  // Adds tool to rel's lint (or fix) list for content `hash`. An entry not
  // recorded yet starts from `earlier` (the file's own entry, if any); one
  // that holds another hash starts afresh, and then true is returned.
  bool Record(std::string_view rel, std::string_view tool, bool lint, std::string_view hash,
              const std::function<std::optional<FileEntry>()>& earlier);

  // Room for `entries` more entries whose paths and hashes take `bytes`.
  void Reserve(size_t entries, size_t bytes);

  size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  // The entries' positions in ascending key order, and what is at one.
  std::vector<uint32_t> Sorted() const;
  std::string_view KeyAt(uint32_t i) const;
  FileEntry At(uint32_t i) const;
  // Calls fn(key, entry) in ascending key order.
  void ForEach(const std::function<void(std::string_view, const FileEntry&)>& fn) const;

 private:
  struct Rec {
    uint32_t key = 0, keyLen = 0;
    uint32_t hash = 0, hashLen = 0;
    uint32_t tools = 0;  // lint tools, then fix tools, in pool_
    uint16_t lint = 0, fix = 0;
  };
  std::string_view text(uint32_t at, uint32_t len) const { return {arena_.data() + at, len}; }
  // A hash kept as its bytes has this bit in hashLen.
  static constexpr uint32_t kRawHash = 1u << 31;
  // r's hash as it was given, spelled out in `buf` when kept as bytes.
  std::string_view contentOf(const Rec& r, std::array<char, 64>& buf) const;
  void setHash(Rec& r, std::string_view hash);
  uint32_t add(std::string_view s);
  uint32_t toolId(std::string_view name);
  // The record of rel, or nullptr.
  const Rec* find(std::string_view rel) const;
  // The record of rel, made empty when new.
  Rec& slot(std::string_view rel, bool& inserted);
  void rehash(size_t capacity);
  void assign(Rec& r, const FileEntry& e);

  std::string arena_;
  std::vector<Rec> recs_;
  std::vector<uint32_t> slots_;  // record index + 1; 0 is free
  std::vector<std::string> tools_;
  std::vector<uint32_t> pool_;
};

}  // namespace quillmere::state

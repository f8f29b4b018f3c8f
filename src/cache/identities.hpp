#pragma once
// What files held before a tool read them. A run over many files takes the
// identity of each from the stat memo or by hashing it, and the memo keeps
// the same stamp and hash: such an identity is a 4-byte reference to the
// memo's entry instead of a copy, which a cold run would otherwise hold
// twice for every file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/memo_table.hpp"
#include "state/stat_memo.hpp"

namespace quillmere::cache {

class FileHasher;

// A file's content at one moment: its stamp and the hash of its bytes.
struct FileIdentity {
  state::FileStamp stamp;
  Digest hash{};
  // The stamp was taken so soon after the file's last change that another
  // change within the clock's resolution could leave it alike: only the
  // content can tell whether the file is still the same.
  bool racy = false;
  HexHash hex() const { return HexOf(hash); }
  std::string hexText() const { return std::string(TextOf(hex())); }
};

// One identity (or none) per file of a list, by position.
class Identities {
 public:
  Identities() = default;
  // Each identity as given, kept whole.
  explicit Identities(std::vector<std::optional<FileIdentity>> ids);

  size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  bool has(size_t i) const { return refs_[i] != kNone; }
  // The identity of file i, nullopt when it has none.
  std::optional<FileIdentity> at(size_t i) const;
  // at(begin), …, at(end - 1) into out[0], …: one lock for them all.
  void resolve(size_t begin, size_t end, std::optional<FileIdentity>* out) const;

  void push_back(const std::optional<FileIdentity>& id);
  void set(size_t i, const std::optional<FileIdentity>& id);
  // Puts the identity of file `from` at `to`, for dropping files from the
  // list; truncate then ends the list.
  void moveTo(size_t to, size_t from) { refs_[to] = refs_[from]; }
  void truncate(size_t n) { refs_.resize(n); }

 private:
  friend class FileHasher;
  // The kind of a reference is in its top two bits, its index below.
  static constexpr uint32_t kNone = 0;
  static constexpr uint32_t kLearnt = 1u << 30;  // an entry of the memo this run learnt
  static constexpr uint32_t kLoaded = 2u << 30;  // a slot of the memo read from disk
  static constexpr uint32_t kOwn = 3u << 30;     // an identity kept here, in own_
  static constexpr uint32_t kKind = 3u << 30;
  uint32_t own(const FileIdentity& id);

  const FileHasher* hasher_ = nullptr;  // for kLearnt and kLoaded
  std::vector<uint32_t> refs_;
  std::vector<FileIdentity> own_;
};

}  // namespace quillmere::cache

/*
 * Keeps a small CacheFile as a sealed body, stamp bytes first and encoded record after them.
 * Reading peels those layers in the same order, and a failure at any of them gives nullopt, just
 * as an unreadable file does.
 */
#include "state/cache_journal.hpp"

#include "state/cache_slots.hpp"
#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-journal 1";

}  // namespace

std::optional<CacheFile> ReadCacheJournal(const std::string& path, const fs::FileStamp& of,
                                          std::string_view key) {
  auto file = fs::ReadFile(path);
  if (!file) return std::nullopt;
  auto body = Unseal(*file, kMagic);
  std::string stamp = CacheSlots::StampBytes(of);
  // substr clamps its length, so a body shorter than the 40 stamp bytes compares unequal here and
  // never reaches the substr below.
  if (!body || body->substr(0, stamp.size()) != stamp) return std::nullopt;
  auto entries = DecodeCacheFile(body->substr(stamp.size()));
  if (!entries || entries->InvalidationKey != key) return std::nullopt;
  return std::move(*entries);
}

Status WriteCacheJournal(const std::string& path, const fs::FileStamp& of,
                         const CacheFile& entries) {
  std::string body = CacheSlots::StampBytes(of);
  body += TRY(EncodeCacheFile(entries));
  return WriteSealed(path, kMagic, {body});
}

}  // namespace quillmere::state

#include "cache/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "state/cache_journal.hpp"
#include "state/cache_slots.hpp"
#include "state/stat_memo.hpp"
#include "state/store.hpp"

namespace quillmere::cache {

namespace {

constexpr auto kPruneInterval = std::chrono::hours(24);
// Most entries a save puts in the journal rather than rewriting the file:
// the journal is written whole each time, so its cost stays small.
constexpr size_t kJournalEntries = 1024;

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

TimePoint SystemNow() { return std::chrono::system_clock::now(); }

std::string_view BuildVersion() { return QUILLMERE_VERSION_TEXT; }

Result<std::string> relativePath(const std::string& basePath, const std::string& targPath) {
  return fs::Rel(basePath, targPath);
}

Cache::Cache(std::string path, std::string projectPath, std::string invalidationKey,
             const logger::Logger& log, Clock clock)
    : path_(std::move(path)),
      projectPath_(std::move(projectPath)),
      projectSlash_(projectPath_ == "/" ? "/" : projectPath_ + "/"),
      invalidationKey_(std::move(invalidationKey)),
      logger_(log),
      clock_(clock ? std::move(clock) : Clock(SystemNow)) {
  hasher_.SetBase(projectPath_);
}

CacheFile Cache::freshData() const {
  CacheFile f;
  f.InvalidationKey = invalidationKey_;
  f.ProjectPath = projectPath_;
  f.LastPruned = clock_();
  return f;
}

void Cache::startFresh() {
  // Fresh data is a view of an empty file: what the run records goes in
  // compact form over it, as over a file that was read.
  auto empty = state::EncodeCacheFile(freshData());
  auto view = empty ? CacheFileView::Open(std::move(*empty))
                    : Result<std::unique_ptr<CacheFileView>>(Fail(empty.error()));
  std::unique_lock lk(mu_);
  changed_ = {};
  mustWrite_ = true;
  stamp_.reset();
  slotsWanted_ = false;
  if (view) {
    view_ = std::move(*view);
    data_.reset();
  } else {
    view_.reset();
    data_ = freshData();
  }
}

void Cache::materialize() {
  if (!view_) return;
  data_ = view_->Decode();
  changed_.ForEach(
      [&](std::string_view rel, const FileEntry& e) { data_->Entries[std::string(rel)] = e; });
  changed_ = {};
  view_.reset();
}

Status Cache::Load(std::unique_ptr<CachePreload> preload) {
  if (!preload || preload->path != path_) preload = PreloadCacheFile(path_, hasher_.RacyWindow());
  if (preload->memoLeftAlone) {
    hasher_.LeaveMemoAlone();
  } else if (auto st = hasher_.AdoptMemo(std::move(preload->memo), std::move(preload->verified));
             !st) {
    logger_.Debug("ignoring stat memo", {{"error", st.error().message()}});
  }
  if (preload->missing) {
    startFresh();
    return Ok();
  }
  if (!preload->view) return Fail(preload->view.error());
  std::unique_ptr<CacheFileView> view = std::move(*preload->view);
  if (view->InvalidationKey() != invalidationKey_) {
    logger_.Info("invalidation key mismatch, resetting cache",
                 {{"old", view->InvalidationKey()}, {"new", invalidationKey_}});
    startFresh();
    return Ok();
  }
  TimePoint lastPruned = view->LastPruned();
  {
    std::unique_lock lk(mu_);
    data_.reset();
    view_ = std::move(view);
    changed_ = {};
    stamp_ = preload->stamp;
    slotsWanted_ = preload->slotsWanted && view_->Searchable();
    // What earlier runs journaled over this file reads as recorded over it.
    if (preload->journal)
      for (const auto& [rel, e] : preload->journal->Entries) changed_.Set(rel, e);
    if (!view_->Searchable()) materialize();
  }
  TimePoint now = clock_();
  if (now - lastPruned > kPruneInterval) {
    Prune();
    {
      std::unique_lock lk(mu_);
      if (data_) data_->LastPruned = now;
    }
    if (auto st = Save(); !st)
      logger_.Warn("failed to save cache after pruning", {{"error", st.error().message()}});
  }
  return Ok();
}

Status Cache::Save() {
  std::lock_guard saveLk(saveMu_);
  std::shared_lock lk(mu_);
  if (view_ && !recorded_ && !mustWrite_) {
    // Nothing was recorded since the file was read: writing the same bytes
    // back could only replace what a concurrent run saved meanwhile.
    writeSlots();
    lk.unlock();
    SaveStatMemo();
    return Ok();
  }
  if (!view_ && !data_) return Fail("cache data is nil");
  std::string journal = state::SiblingFile(path_, state::kJournalExt);
  if (view_ && !mustWrite_ && stamp_ && changed_.size() <= kJournalEntries) {
    // A few entries over the file as it is: they go beside it, and the
    // file, whose size follows the repository, stays as it was.
    CacheFile entries{view_->InvalidationKey(), projectPath_, view_->LastPruned(), {}};
    changed_.ForEach([&](std::string_view rel, const FileEntry& e) {
      entries.Entries.emplace(std::string(rel), e);
    });
    if (auto st = state::WriteCacheJournal(journal, *stamp_, entries); st) {
      recorded_ = false;
      writeSlots();
      lk.unlock();
      SaveStatMemo();
      return Ok();
    } else {
      logger_.Debug("failed to write cache journal", {{"error", st.error().message()}});
    }
  }
  // A view writes its changes merged with its own untouched bytes, decoded
  // data is encoded as it is written: both under the lock, so that a large
  // cache is never held twice.
  const bool fromView = view_ != nullptr;
  // The stat memo is a file of its own: written beside the cache file.
  std::jthread memo([this] { SaveStatMemo(); });
  // Concurrent runs on one repository each rename a complete file into
  // place, so a reader never sees a half-written cache.
  bool encodeFailed = false;
  state::EntrySlots slots;
  struct stat made {};
  Status written = state::Write(path_, [&](fs::FdWriter& out) {
    Status st = fromView ? view_->WriteWith(changed_, out, &slots)
                         : state::EncodeCacheFileTo(*data_, out, &slots);
    encodeFailed = !fromView && !st;
    if (st && ::fstat(out.fd(), &made) != 0) made = {};
    return st;
  });
  if (!written)
    return FailWrap(written.error(),
                    encodeFailed ? "failed to encode cache" : "failed to write cache");
  // The journal is folded in; were it left, it names the old file's stamp
  // and no run would read it.
  ::unlink(journal.c_str());
  writeSlotsOfSaved(made, slots);
  stamp_.reset();
  slotsWanted_ = false;
  mustWrite_ = false;
  recorded_ = false;
  return Ok();
}

void Cache::writeSlotsOfSaved(const struct stat& made, const state::EntrySlots& slots) {
  // Only while the file in place is the one just written (the same inode),
  // and its stamp now, after the rename: another run may have renamed its
  // own over it meanwhile.
  struct stat now {};
  if (made.st_ino == 0 || ::stat(path_.c_str(), &now) != 0 || now.st_ino != made.st_ino ||
      now.st_dev != made.st_dev || now.st_size > std::numeric_limits<uint32_t>::max())
    return;
  if (auto st = state::CacheSlots::Write(state::SiblingFile(path_, state::kSlotsExt),
                                         fs::StampOf(now), slots.keys, slots.offsets);
      !st)
    logger_.Debug("failed to write cache slots", {{"error", st.error().message()}});
}

void Cache::SaveBeside() {
  {
    std::lock_guard saveLk(saveMu_);
    std::shared_lock lk(mu_);
    writeSlots();
  }
  SaveStatMemo();
}

void Cache::writeSlots() {
  if (!slotsWanted_ || !view_ || !stamp_) return;
  slotsWanted_ = false;
  std::vector<std::string_view> keys;
  std::vector<uint32_t> offsets;
  view_->Slots(keys, offsets);
  if (auto st = state::CacheSlots::Write(state::SiblingFile(path_, state::kSlotsExt), *stamp_, keys,
                                         offsets);
      !st)
    logger_.Debug("failed to write cache slots", {{"error", st.error().message()}});
}

void Cache::SaveStatMemo() {
  if (auto st = hasher_.SaveMemo(state::StatMemoFile(path_)); !st)
    logger_.Debug("failed to save stat memo", {{"error", st.error().message()}});
}

void Cache::Prune() {
  std::unique_lock lk(mu_);
  materialize();
  if (!data_) return;
  int64_t removed = 0;
  for (auto it = data_->Entries.begin(); it != data_->Entries.end();) {
    struct stat st {};
    if (::stat(fs::Join(projectPath_, it->first).c_str(), &st) != 0 && errno == ENOENT) {
      it = data_->Entries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) logger_.Debug("pruned cache entries", {{"removed", removed}});
  lk.unlock();
  hasher_.PruneMemo();
}

bool Cache::ShouldRun(const std::string& file, const std::string& tool, std::string_view op,
                      bool toolCacheEnabled) {
  if (!toolCacheEnabled) return true;
  auto run = [&] {
    misses_.add();
    return true;
  };
  std::shared_lock lk(mu_);
  if (!data_ && !view_) return run();
  std::string relBuf;
  auto rel = fs::RelFast(projectPath_, projectSlash_, file, relBuf);
  if (!rel) {
    logger_.Debug("failed to get relative path",
                  {{"file", file}, {"error", relativePath(projectPath_, file).error().message()}});
    return run();
  }
  // A file whose entry does not list the tool runs whatever its content;
  // only a listed one is worth hashing.
  bool fix = op == config::kOperationFix;
  std::string_view recorded;
  // An entry recorded during this run is found among the changes (over the
  // view) or in data_; one from the file as read is looked up in its bytes.
  const FileEntry* entry = nullptr;
  std::optional<state::ChangedEntries::Found> changed;
  std::string scratch;
  if (view_) {
    changed = changed_.Find(*rel, tool, fix);
  } else if (auto it = data_->Entries.find(std::string(*rel)); it != data_->Entries.end()) {
    entry = &it->second;
  }
  if (changed) {
    if (!changed->lists) return run();
    recorded = changed->hash;
  } else if (entry) {
    if (!contains(fix ? entry->Fix : entry->Lint, tool)) return run();
    recorded = entry->ContentHash;
  } else if (view_) {
    auto h = view_->FindHashListing(*rel, tool, fix, scratch);
    if (!h) return run();
    recorded = *h;
  } else {
    return run();
  }
  // An unchanged file the memo knows costs one stat and no copy (none when
  // the walk's stat vouched for it). Its memo key is rel when that was found
  // below the hasher's own base.
  bool matches = relBuf.empty() && hasher_.base() == projectPath_
                     ? hasher_.MatchesBelow(file, *rel, recorded)
                     : hasher_.Matches(file, recorded);
  if (!matches) {
    auto hash = hasher_.Hash(file);
    if (!hash) {
      logger_.Debug("failed to hash file", {{"file", file}, {"error", hash.error().message()}});
      return run();
    }
    if (*hash != recorded) return run();
  }
  hits_.add();
  return false;
}

CacheStats Cache::GetStats() const { return CacheStats{hits_.load(), misses_.load()}; }

std::optional<CacheFile> Cache::Snapshot() const {
  std::shared_lock lk(mu_);
  if (!view_) return data_;
  CacheFile decoded = view_->Decode();
  changed_.ForEach(
      [&](std::string_view rel, const FileEntry& e) { decoded.Entries[std::string(rel)] = e; });
  return decoded;
}

Result<std::unique_ptr<Cache>> NewCache(const std::string& cacheDir, const std::string& projectPath,
                                        const InvalidateOnFiles& invalidateOnFiles,
                                        const std::vector<std::string>& selectedTools,
                                        const logger::Logger& log, const config::Config& cfg,
                                        const ConfigEncoder& encodeConfig, Clock clock,
                                        std::unique_ptr<CachePreload> preload,
                                        std::string_view executables) {
  std::string dir = state::ProjectsDir(cacheDir);
  if (auto st = fs::MakeDirs(dir, 0755); !st)
    return FailWrap(st.error(), "failed to create projects cache directory");
  auto key = calculateInvalidationKey(cfg, encodeConfig, invalidateOnFiles, projectPath,
                                      selectedTools, BuildVersion(), executables);
  if (!key) return FailWrap(key.error(), "failed to calculate invalidation key");
  auto cache =
      std::make_unique<Cache>(state::ProjectFile(cacheDir, projectPath), projectPath,
                              std::move(*key), log.With("component", "cache"), std::move(clock));
  if (auto st = cache->Load(std::move(preload)); !st) {
    cache->logger_.Warn("failed to load cache, creating new", {{"error", st.error().message()}});
    cache->startFresh();
  }
  return cache;
}

Status ClearAll(const std::string& cacheDir) {
  std::string dir = state::ProjectsDir(cacheDir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail("failed to remove projects cache directory: remove " + dir + ": " +
                fs::ErrnoText(ec.value()));
  }
  return Ok();
}

Status ClearProject(const std::string& cacheDir, const std::string& projectPath) {
  return state::RemoveProjectFiles(cacheDir, projectPath);
}

}  // namespace quillmere::cache

// Recording passes: one file at a time, or many under one lock per slice
// (the task runner's batch forms). A pass is recorded only for content the
// tool saw (see AfterLint).
#include <algorithm>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "cache/cache.hpp"

namespace quillmere::cache {

namespace {

// Fewest files per recording thread: below this a thread costs more than it saves.
constexpr size_t kRecordSlice = 256;

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Status Cache::markPassed(const std::string& file, const std::string& tool, std::string_view op) {
  // The file is hashed before the write lock is taken so that checks of
  // other files go on meanwhile.
  auto hash = hasher_.Hash(file);
  if (!hash) {
    if (!relativePath(projectPath_, file)) return markPassedAs(file, tool, op, {});
    return FailWrap(hash.error(), "failed to hash file");
  }
  return markPassedAs(file, tool, op, *hash);
}

Status Cache::markPassedAs(const std::string& file, const std::string& tool, std::string_view op,
                           std::string_view hash) {
  std::string relBuf;
  auto rel = fs::RelFast(projectPath_, projectSlash_, file, relBuf);
  std::unique_lock lk(mu_);
  if (!data_ && !view_) return Fail("cache data is nil");
  if (!rel)
    return FailWrap(relativePath(projectPath_, file).error(), "failed to get relative path");
  record(*rel, tool, op == config::kOperationLint, hash);
  return Ok();
}

bool Cache::record(std::string_view rel, const std::string& tool, bool lint,
                   std::string_view hash) {
  recorded_ = true;
  if (view_) return changed_.Record(rel, tool, lint, hash, [&] { return view_->FindEntry(rel); });
  FileEntry* entry = &data_->Entries[std::string(rel)];
  // Passes recorded for other content say nothing about this one.
  bool reset = !entry->ContentHash.empty() && entry->ContentHash != hash;
  if (entry->ContentHash != hash) *entry = FileEntry{std::string(hash), {}, {}};
  auto& list = lint ? entry->Lint : entry->Fix;
  if (!contains(list, tool)) list.push_back(tool);
  return reset;
}

Status Cache::AfterLint(const std::string& file, const std::string& tool, bool toolCacheEnabled,
                        const FileIdentity& before) {
  if (!toolCacheEnabled) return Ok();
  if (!hasher_.Unchanged(file, before)) {
    logger_.Debug("file changed while the tool ran, not recorded",
                  {{"file", file}, {"tool", tool}});
    return Ok();
  }
  HexHash hex = before.hex();
  return markPassedAs(file, tool, config::kOperationLint, TextOf(hex));
}

Status Cache::AfterLint(const std::string& file, const std::string& tool, bool toolCacheEnabled) {
  if (!toolCacheEnabled) return Ok();
  return markPassed(file, tool, config::kOperationLint);
}

Status Cache::AfterFix(const std::string& file, const std::string& tool, bool toolCacheEnabled) {
  if (!toolCacheEnabled) return Ok();
  std::vector<std::string> one{file};
  std::optional<Error> failed;
  AfterFixAll(one, tool, true, 1, [&](size_t, const Error& e) { failed = e; });
  if (failed) return Fail(*failed);
  return Ok();
}

void Cache::recordAll(PathsView files, const std::string& tool, bool lint, const Identities& ids,
                      const std::vector<uint8_t>* unchanged, size_t begin, size_t end,
                      const FileError& onError) {
  std::string relBuf;
  constexpr size_t kBlock = 256;
  std::optional<FileIdentity> id[kBlock];
  std::unique_lock lk(mu_);
  for (size_t i = begin; i < end; ++i) {
    if ((i - begin) % kBlock == 0) ids.resolve(i, std::min(end, i + kBlock), id);
    const auto& before = id[(i - begin) % kBlock];
    if (!before || (unchanged && !(*unchanged)[i])) continue;
    auto report = [&](const Error& e) {
      if (onError) onError(i, e);
    };
    if (!data_ && !view_) {
      report(Error("cache data is nil"));
      continue;
    }
    auto rel = fs::RelFast(projectPath_, projectSlash_, files[i], relBuf);
    if (!rel) {
      report(Wrap(relativePath(projectPath_, files[i]).error(), "failed to get relative path"));
      continue;
    }
    HexHash hex = before->hex();
    if (record(*rel, tool, lint, TextOf(hex)))
      logger_.Debug("file modified by fix, resetting lint cache", {{"file", *rel}, {"tool", tool}});
  }
}

void Cache::reserveFor(PathsView files) {
  std::unique_lock lk(mu_);
  // Only a fresh cache gains an entry per file; over a file that was read
  // most entries are there already.
  if (!view_ || view_->Size() > 0 || !changed_.empty()) return;
  size_t bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    bytes += (f.size() > projectSlash_.size() ? f.size() - projectSlash_.size() : f.size()) +
             kHexHashSize / 2;  // a hash is kept as its bytes
  }
  changed_.Reserve(files.size(), bytes);
}

void Cache::AfterLintAll(PathsView files, const std::string& tool, bool toolCacheEnabled,
                         const Identities& before, size_t threads, const FileError& onError) {
  if (!toolCacheEnabled || before.size() < files.size()) return;
  reserveFor(files);
  std::vector<uint8_t> unchanged(files.size(), 0);
  ParallelSlices(files.size(), threads, kRecordSlice, [&](size_t begin, size_t end) {
    // The stats go first, outside the lock; the slice's passes then go in
    // under one lock.
    hasher_.UnchangedIn(files, before, begin, end, unchanged);
    for (size_t i = begin; i < end; ++i)
      if (before.has(i) && !unchanged[i])
        logger_.Debug("file changed while the tool ran, not recorded",
                      {{"file", files[i]}, {"tool", tool}});
    recordAll(files, tool, true, before, &unchanged, begin, end, onError);
  });
}

void Cache::AfterFixAll(PathsView files, const std::string& tool, bool toolCacheEnabled,
                        size_t threads, const FileError& onError) {
  if (!toolCacheEnabled) return;
  // The fix may just have rewritten the files: never answer from the memo.
  // A file that changes while it is read is changing again after the fix:
  // what it will hold was not fixed, so nothing is recorded.
  auto ids = hasher_.IdentifyAll(files, threads, true, [&](size_t i, const Error& e) {
    if (e.message().find("changed while being read") != std::string::npos) {
      logger_.Debug("file changed after the fix, not recorded",
                    {{"file", files[i]}, {"tool", tool}});
    } else if (!relativePath(projectPath_, files[i])) {
      // Reported below, as for a file that could be read.
    } else if (onError) {
      onError(i, Wrap(e, "failed to hash file"));
    }
  });
  for (size_t i = 0; i < files.size(); ++i)
    if (!ids.has(i) && !relativePath(projectPath_, files[i])) ids.set(i, FileIdentity{});
  reserveFor(files);
  ParallelSlices(files.size(), threads, kRecordSlice, [&](size_t begin, size_t end) {
    recordAll(files, tool, false, ids, nullptr, begin, end, onError);
  });
}

}  // namespace quillmere::cache

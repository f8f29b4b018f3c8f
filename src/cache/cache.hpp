#pragma once
// The per-repository result cache: which tools passed (lint) or ran
// successfully (fix) on which file content, so that lint and fix can skip
// work that is known to be done. One MessagePack file per repository under
// "<cache dir>/projects/<sha256 of the repository root>.msgpack"
// (state::ProjectFile).
//
// A Cache is shared by the task workers of one run: ShouldRun, AfterLint,
// AfterFix, their batch forms, markPassed, Prune, Save and GetStats may be
// called from any number of threads at once.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_stamp.hpp"
#include "base/result.hpp"
#include "cache/hashing.hpp"
#include "cache/reader_lock.hpp"
#include "config/model.hpp"
#include "logger/logger.hpp"
#include "state/cache_file.hpp"

namespace quillmere::cache {

// The stored form of the cache (state/cache_file.hpp).
using state::CacheFile;
using state::CacheFileView;
using state::ChangedEntries;
using state::FileEntry;
using state::TimePoint;

struct CacheStats {
  int64_t Hits = 0;    // checks answered "skip"
  int64_t Misses = 0;  // checks answered "run"
};

// Tool name -> files (relative to the project path) whose content
// invalidates the cache: the tools' invalidateOn lists.
using InvalidateOnFiles = std::map<std::string, std::vector<std::string>>;

// Serialises the merged configuration for the invalidation key. The caller
// passes the configuration encoder that `config show` uses, in its compact
// form: the records' JSON field names in declaration order, map keys in
// ascending byte order, empty optional fields left out, the generator
// functions of init entries not written, and no indentation and no line
// breaks at all (one line of JSON, no trailing newline). Its error is
// wrapped as "failed to marshal config: <cause>".
using ConfigEncoder = std::function<Result<std::string>(const config::Config&)>;

using Clock = std::function<TimePoint()>;
TimePoint SystemNow();

class Cache;

// The version text the `version` command prints; part of the key.
std::string_view BuildVersion();

// One SHA-256 (lower-case hex) over, with nothing between the pieces:
// the version; encodeConfig(cfg); for each tool of invalidateOnFiles in
// ascending order and each of its files in ascending order, the file name
// and the content of projectPath/name, or "(missing)" when it cannot be
// read; when selectedTools is not empty, the selected names in ascending
// order; and `executables` (see ExecutablesIdentity), so that a replaced
// tool program invalidates what its predecessor passed.
[[nodiscard]] Result<std::string> calculateInvalidationKey(
    const config::Config& cfg, const ConfigEncoder& encodeConfig,
    const InvalidateOnFiles& invalidateOnFiles, const std::string& projectPath,
    const std::vector<std::string>& selectedTools, std::string_view version = BuildVersion(),
    std::string_view executables = {});

// What identifies the programs that the tools' operations run (of the
// selected tools only, when any are selected): per app in name order, the
// program's path after the PATH lookup (relative paths from projectPath)
// with its size, mtime and inode, or "(missing)". Managed binaries are
// identified by their pinned digest, which the configuration holds already.
std::string ExecutablesIdentity(const config::Config& cfg, const std::string& projectPath,
                                const std::vector<std::string>& selectedTools);

// A project's cache file and the stat memo beside it, read (the cache file
// opened for lookups) before the configuration that keys the cache is known,
// so that reading them overlaps other work. Single use.
struct CachePreload {
  std::string path;  // the cache file
  bool missing = false;
  Result<std::unique_ptr<CacheFileView>> view;  // or why the file could not be used
  Result<StatMemoIndex> memo;
  std::vector<uint8_t> verified;  // see FileHasher::AdoptMemo
  bool memoLeftAlone = false;     // see FileHasher::LeaveMemoAlone
  // What stat said of the cache file that was read (when it is known), and
  // the journal of entries recorded over that file since.
  std::optional<fs::FileStamp> stamp;
  std::optional<CacheFile> journal;
  // The file was read whole where its slots would have served.
  bool slotsWanted = false;
};
// Reads the cache file of projectPath under cacheDir and its memo (the two
// side by side). With `checkBelow` (a directory relative to projectPath,
// "." for all of it), the memo's files there are stat'ed as well, on up to
// `threads` threads, so that the run's checks need no stat of their own for
// files that are unchanged. Without `readMemo` the memo is not read, and the
// cache opened with this preload leaves it alone (FileHasher::LeaveMemoAlone).
std::unique_ptr<CachePreload> PreloadCache(const std::string& cacheDir,
                                           const std::string& projectPath,
                                           std::optional<std::string> checkBelow = std::nullopt,
                                           size_t threads = 1,
                                           int64_t racyWindowNs = FileHasher::kRacyWindowNs,
                                           bool readMemo = true);

// PreloadCache for the cache file at `path`.
std::unique_ptr<CachePreload> PreloadCacheFile(const std::string& path, int64_t racyWindowNs,
                                               const std::string& projectPath = {},
                                               const std::optional<std::string>& checkBelow = {},
                                               size_t threads = 1, bool readMemo = true);

// Opens the cache of projectPath under cacheDir: creates
// "<cacheDir>/projects", computes the invalidation key and loads the file.
// A file that cannot be loaded is logged ("failed to load cache, creating
// new") and replaced by fresh data; only directory and key failures fail.
[[nodiscard]] Result<std::unique_ptr<Cache>> NewCache(
    const std::string& cacheDir, const std::string& projectPath,
    const InvalidateOnFiles& invalidateOnFiles, const std::vector<std::string>& selectedTools,
    const logger::Logger& log, const config::Config& cfg, const ConfigEncoder& encodeConfig,
    Clock clock = SystemNow, std::unique_ptr<CachePreload> preload = nullptr,
    std::string_view executables = {});

class Cache {
 public:
  // A cache with no data yet: call Load (NewCache does).
  Cache(std::string path, std::string projectPath, std::string invalidationKey,
        const logger::Logger& log, Clock clock = SystemNow);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Reads the cache file (or takes what a preload of the same file read).
  // A missing file, or one written under another invalidation key, gives
  // fresh data. Prunes (and saves) when the last prune is more than 24 hours
  // old.
  [[nodiscard]] Status Load(std::unique_ptr<CachePreload> preload = nullptr);
  // Saves what was recorded: a few entries over a file that was read go to
  // its journal (state/cache_journal), anything more rewrites the whole
  // file, journal folded in, through a unique temporary file and a rename.
  [[nodiscard]] Status Save();
  // Drops the entries whose files no longer exist.
  void Prune();
  // Writes the stat memo beside the cache file when it learnt something
  // (Save does this too); failures only cost speed and are logged.
  void SaveStatMemo();
  // At the end of a run: SaveStatMemo, and the slots of a cache file that
  // was read whole where they would have served (Save does this too).
  void SaveBeside();

  // True when `tool` must run on `file` (absolute path) for op "lint"/"fix".
  bool ShouldRun(const std::string& file, const std::string& tool, std::string_view op,
                 bool toolCacheEnabled);
  // The identity of `file` (absolute path) now: taken before a tool reads
  // it, so that only the content the tool saw is recorded.
  [[nodiscard]] Result<FileIdentity> Identify(const std::string& file) {
    return hasher_.Identify(file);
  }
  // Records a passed lint when toolCacheEnabled, for the content `before`
  // (taken before the tool started), provided the file still has it: a file
  // changed while the tool ran is left unrecorded, so the next run checks it.
  [[nodiscard]] Status AfterLint(const std::string& file, const std::string& tool,
                                 bool toolCacheEnabled, const FileIdentity& before);
  // AfterLint for the content the file has now.
  [[nodiscard]] Status AfterLint(const std::string& file, const std::string& tool,
                                 bool toolCacheEnabled);
  // Records a successful fix when toolCacheEnabled, for the content the
  // file has after the fix, unless it changes while it is read; a file the
  // fix changed starts a new entry holding only this fix.
  [[nodiscard]] Status AfterFix(const std::string& file, const std::string& tool,
                                bool toolCacheEnabled);
  [[nodiscard]] Status markPassed(const std::string& file, const std::string& tool,
                                  std::string_view op);
  // markPassed for content known to have `hash`.
  [[nodiscard]] Status markPassedAs(const std::string& file, const std::string& tool,
                                    std::string_view op, std::string_view hash);

  // The batch forms the task runner uses, on up to `threads` threads; each
  // slice's passes go in under one lock. onError gets the failures that
  // AfterLint and AfterFix would return.
  // Identify over many files (see FileHasher::IdentifyAll).
  Identities IdentifyAll(PathsView files, size_t threads, const FileError& onError = {}) {
    return hasher_.IdentifyAll(files, threads, false, onError);
  }
  // AfterLint for each file with an identity in `before`.
  void AfterLintAll(PathsView files, const std::string& tool, bool toolCacheEnabled,
                    const Identities& before, size_t threads, const FileError& onError = {});
  void AfterFixAll(PathsView files, const std::string& tool, bool toolCacheEnabled, size_t threads,
                   const FileError& onError = {});

  CacheStats GetStats() const;

  const std::string& path() const { return path_; }
  const std::string& projectPath() const { return projectPath_; }
  const std::string& invalidationKey() const { return invalidationKey_; }
  // A copy of the in-memory content, if any.
  std::optional<CacheFile> Snapshot() const;
  FileHasher& hasher() { return hasher_; }

 private:
  friend Result<std::unique_ptr<Cache>> NewCache(const std::string&, const std::string&,
                                                 const InvalidateOnFiles&,
                                                 const std::vector<std::string>&,
                                                 const logger::Logger&, const config::Config&,
                                                 const ConfigEncoder&, Clock,
                                                 std::unique_ptr<CachePreload>, std::string_view);
  CacheFile freshData() const;
  void startFresh();
  // Turns the view and the entries changed over it into data_ (mu_ held).
  void materialize();
  // Adds tool to rel's lint (or fix) passes for content `hash`, starting
  // the entry afresh when it held other content; true when it did (mu_ held
  // exclusively, data present).
  bool record(std::string_view rel, const std::string& tool, bool lint, std::string_view hash);
  // Room in a fresh cache for an entry per file.
  void reserveFor(PathsView files);
  // record for files[begin, end) that have an identity in ids (and are
  // `unchanged`, when given), under one lock.
  void recordAll(PathsView files, const std::string& tool, bool lint, const Identities& ids,
                 const std::vector<uint8_t>* unchanged, size_t begin, size_t end,
                 const FileError& onError);

  std::string path_;
  std::string projectPath_;
  std::string projectSlash_;  // projectPath_ + "/", for relative paths without copies
  std::string invalidationKey_;
  std::optional<CacheFile> data_;
  // The file as read, and the entries recorded over it since (then data_
  // is empty): a run that records a few files never decodes the rest.
  std::unique_ptr<CacheFileView> view_;
  ChangedEntries changed_;
  // Fresh data replaces what the file held: written even with nothing
  // recorded.
  std::atomic<bool> mustWrite_{false};
  // Something was recorded since the last save.
  std::atomic<bool> recorded_{false};
  // The stamp of the file view_ holds, while it is the one on disk; and
  // whether its slots are to be written beside it.
  std::optional<fs::FileStamp> stamp_;
  bool slotsWanted_ = false;
  // Writes the slots of view_ beside the file when they are wanted.
  void writeSlots();
  // Writes the slots of the file Save just wrote (`made`: its fstat).
  void writeSlotsOfSaved(const struct stat& made, const state::EntrySlots& slots);
  // Counted and locked per thread's stripe: the checks of a large task run
  // on many threads, one lookup each per file.
  StripedCounter hits_;
  StripedCounter misses_;
  logger::Logger logger_;
  mutable StripedSharedMutex mu_;  // guards data_, view_ and changed_
  std::mutex saveMu_;              // serialises Save
  Clock clock_;
  FileHasher hasher_;
};

// Removes "<cacheDir>/projects" with everything in it; missing is success.
[[nodiscard]] Status ClearAll(const std::string& cacheDir);
// Removes the cache file of projectPath, and the files kept beside it;
// missing is success (state::RemoveProjectFiles).
[[nodiscard]] Status ClearProject(const std::string& cacheDir, const std::string& projectPath);

// Go-style relative path: fails when only one of the two is absolute or
// base would need to climb out of an unknown "..".
[[nodiscard]] Result<std::string> relativePath(const std::string& base, const std::string& target);

}  // namespace quillmere::cache

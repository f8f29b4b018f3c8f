#pragma once
// Tunables read from the environment at each use, with built-in defaults
// and a silent fallback on bad values.
#include <string>
#include <vector>

#include "logger/logger.hpp"

namespace quillmere::env {

struct EnvVar {
  std::string Name;
  std::string DefaultValue;
  std::string Description;
};

const EnvVar& CacheDirVar();
const EnvVar& LogLevelVar();
const EnvVar& MaxCmdLengthVar();
const EnvVar& MaxErrorCommandDisplayVar();
const EnvVar& MaxParallelWorkersVar();
const EnvVar& TimingsVar();
const EnvVar& DownloadStallTimeoutVar();

// The per-user cache directory, always absolute: a relative
// QUILLMERE_CACHE_DIR is taken against the directory the process started
// in. Neither checked nor created here: see cache_dir.hpp.
std::string GetCachePath();
std::string GetBinPath();
logger::Level GetLogLevel();
int GetMaxCommandLength();
int GetMaxErrorCommandDisplay();
int GetMaxParallelWorkers();
bool IsTimingsEnabled();
// Seconds a download may go without receiving a byte before it fails.
int GetDownloadStallTimeout();

// Time limits, in seconds. A tool process that runs longer than the tool
// limit is killed with its process group (0, the default: no limit); a
// configuration script that runs longer than its limit fails.
const EnvVar& ToolTimeoutVar();
const EnvVar& ConfigTimeoutVar();
int GetToolTimeout();
int GetConfigTimeout();

// The value of an environment variable; empty when unset.
std::string Get(const char* name);

// Whether a --file-scoped run sets aside the unstaged changes of the staged
// files, so the tools check the staged content (on unless "0").
const EnvVar& StashUnstagedVar();
bool IsStashUnstagedEnabled();

// Tools that lint and fix leave out (QUILLMERE_SKIP, names separated by
// commas): trimmed, without empties and repeats, in the order given.
const EnvVar& SkipVar();
std::vector<std::string> GetSkippedTools();

// Whether git hooks run (QUILLMERE_HOOKS; "0" turns them off).
const EnvVar& HooksVar();
bool AreHooksEnabled();

// Whether a whole-repository run asks a running watchman what changed
// (QUILLMERE_FILE_MONITOR; "0" turns it off), and whether it may start
// watchman and watch the repository itself (QUILLMERE_FILE_MONITOR_WATCH;
// only "1" lets it).
const EnvVar& FileMonitorVar();
bool IsFileMonitorEnabled();
const EnvVar& FileMonitorWatchVar();
bool MayStartFileMonitor();

}  // namespace quillmere::env

#include <cstdint>

namespace quillmere::env {

const EnvVar& MaxDownloadSizeVar();
// Most bytes a binary download may bring (the whole body, and the length a
// server declares). A size in bytes, or with a K, M or G suffix (powers of 1024).
int64_t GetMaxDownloadSize();

}  // namespace quillmere::env

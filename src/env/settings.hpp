#pragma once
// Tunables read from the environment at each use, with built-in defaults
// and a silent fallback on bad values.
#include <string>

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

std::string GetCachePath();
std::string GetBinPath();
logger::Level GetLogLevel();
int GetMaxCommandLength();
int GetMaxErrorCommandDisplay();
int GetMaxParallelWorkers();
bool IsTimingsEnabled();
// Seconds a download may go without receiving a byte before it fails.
int GetDownloadStallTimeout();

// The value of an environment variable; empty when unset.
std::string Get(const char* name);

// Whether a --file-scoped run sets aside the unstaged changes of the staged
// files, so the tools check the staged content (on unless "0").
const EnvVar& StashUnstagedVar();
bool IsStashUnstagedEnabled();

}  // namespace quillmere::env

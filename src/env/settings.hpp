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

std::string GetCachePath();
std::string GetBinPath();
logger::Level GetLogLevel();
int GetMaxCommandLength();
int GetMaxErrorCommandDisplay();
int GetMaxParallelWorkers();
bool IsTimingsEnabled();

// The value of an environment variable; empty when unset.
std::string Get(const char* name);

}  // namespace quillmere::env

#pragma once
// The cache directory as a place we may trust: it holds the binaries we run
// and the records that say which files passed, so a directory another user
// can write to is refused rather than used.
#include <chrono>
#include <string>

#include "base/result.hpp"

namespace quillmere::env {

// The cache directory (GetCachePath), created with mode 0700 when missing and
// checked to be private: owned by the effective user and not writable by
// group or others. One that cannot be created (a file in the way) passes:
// nothing can be planted there, and its users report the failure. The first
// successful call in a process also collects leftovers there. The answer is kept for the rest of
// the process, so every user of the cache sees the one directory that was checked.
[[nodiscard]] Result<std::string> CacheRoot();

// The check behind CacheRoot for any directory, which must exist. Fails
// naming the directory and the setting that chooses another one.
[[nodiscard]] Status CheckPrivateDir(const std::string& dir);

// Removes this program's temporary files under dir (names made by
// fs::CreateTempBeside, and anything in its "tmp" folder) whose last change
// is older than `age`: what an interrupted or killed run left behind. A
// stamp file in dir keeps the walk to once per `age`. Never fails: a file
// that cannot be removed is left for the next time.
void CollectLeftovers(const std::string& dir, std::chrono::seconds age = std::chrono::hours(1));

// Removes every file in dir (a working folder such as "tmp") whose last
// change is older than `age`, at once and whatever its name: a download
// touches its file as it writes, so only what a killed one left is that old.
void RemoveStaleFiles(const std::string& dir, std::chrono::seconds age);

}  // namespace quillmere::env

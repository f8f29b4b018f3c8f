#pragma once
// What a run needs besides the plan: the app registry and the project's
// result cache (absent when it cannot be created).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cache/cache.hpp"
#include "config/model.hpp"
#include "tooling/scheduler.hpp"

namespace quillmere::runner {

struct CacheStatsView {
  int64_t Hits = 0;
  int64_t Misses = 0;
};

class RunSetup {
 public:
  virtual ~RunSetup() = default;
  virtual const tooling::AppManager* Apps() = 0;
  virtual tooling::ResultCache* Cache() = 0;  // null without caching
  virtual CacheStatsView Stats() = 0;
};

// `preload`, when given, is what cache::PreloadCache read for rootPath.
[[nodiscard]] Result<std::unique_ptr<RunSetup>> NewRunSetup(
    const std::string& rootPath, const config::Config& cfg,
    const std::vector<std::string>& selectedTools,
    std::unique_ptr<cache::CachePreload> preload = nullptr);

}  // namespace quillmere::runner

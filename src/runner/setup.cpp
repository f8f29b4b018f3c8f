/*
 * NewRunSetup tries to create the result cache first and builds a Setup either way, so a cache
 * that fails costs the run its caching and not the run. The executor's lookups, identities and
 * recorded passes go through CacheAdapter to the one cache::Cache it owns. Setup owns that adapter
 * and the app registry and hands out plain pointers to both, which are good only while the Setup
 * lives. Destroying the Setup also has an effect, since the adapter's destructor still saves what
 * the cache learnt.
 */
#include "runner/setup.hpp"

#include <algorithm>

#include "binmanager/binmanager.hpp"
#include "cache/cache.hpp"
#include "config/model_json.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::runner {

namespace {

// The project cache behind the executor's narrow view of it.
class CacheAdapter : public tooling::ResultCache {
 public:
  // `c` must not be null: the methods and the destructor dereference it unchecked. NewRunSetup
  // builds an adapter only from a cache that was created.
  explicit CacheAdapter(std::unique_ptr<cache::Cache> c) : cache_(std::move(c)) {}
  // A run where every check was a hit saves no cache file, yet its stat
  // memo may have learnt files, and its cache file may want its slots;
  // keep them for the next run.
  ~CacheAdapter() override { cache_->SaveBeside(); }
  // One adapter per cache, so that the destructor's SaveBeside runs once for it.
  CacheAdapter(const CacheAdapter&) = delete;
  CacheAdapter& operator=(const CacheAdapter&) = delete;
  bool ShouldRun(const std::string& file, const std::string& tool, const std::string& op,
                 bool enabled) override {
    return cache_->ShouldRun(file, tool, op, enabled);
  }
  // A failure goes to the debug log and becomes nullopt; the caller learns only that there is no
  // identity.
  std::optional<cache::FileIdentity> Identify(const std::string& file) override {
    auto id = cache_->Identify(file);
    if (!id) {
      logger::Runner().Debug("cannot tell the file's content before the tool runs",
                             {{"file", file}, {"error", id.error().message()}});
      return std::nullopt;
    }
    return std::move(*id);
  }
  Status AfterLint(const std::string& file, const std::string& tool, bool enabled,
                   const cache::FileIdentity& before) override {
    return cache_->AfterLint(file, tool, enabled, before);
  }
  Status AfterFix(const std::string& file, const std::string& tool, bool enabled) override {
    return cache_->AfterFix(file, tool, enabled);
  }
  // The callback is given an index into `files`, which is how the log line can name the file.
  tooling::Identities IdentifyAll(PathsView files, size_t threads) override {
    return cache_->IdentifyAll(files, threads, [&](size_t i, const Error& e) {
      logger::Runner().Debug("cannot tell the file's content before the tool runs",
                             {{"file", files[i]}, {"error", e.message()}});
    });
  }
  // Only the lint branch passes `before` on, as with AfterLint and AfterFix: a lint pass belongs
  // to the content identified before the tool ran, while a fix may have rewritten it.
  void RecordPasses(PathsView files, const std::string& tool, bool lint, bool enabled,
                    const tooling::Identities& before, size_t threads,
                    const cache::FileError& onError) override {
    if (lint)
      cache_->AfterLintAll(files, tool, enabled, before, threads, onError);
    else
      cache_->AfterFixAll(files, tool, enabled, threads, onError);
  }
  Status Save() override { return cache_->Save(); }
  // What the hasher verified earlier in the run may no longer hold once files are written, so it
  // is dropped.
  void FilesMayChange() override { cache_->hasher().DropVerified(); }
  cache::CacheStats Stats() const { return cache_->GetStats(); }

 private:
  std::unique_ptr<cache::Cache> cache_;
};

class Setup : public RunSetup {
 public:
  // `c` may be null, which means no caching. `cfg.Apps` is passed by address, so check what
  // BinManager does with it before shortening the life of `cfg`.
  Setup(const config::Config& cfg, std::unique_ptr<CacheAdapter> c)
      : apps_(binmanager::BinManager::New(&cfg.Apps)), cache_(std::move(c)) {}
  const tooling::AppManager* Apps() override { return &apps_; }
  tooling::ResultCache* Cache() override { return cache_.get(); }
  // Without a cache both counts are 0, the same as a cache nobody has asked.
  CacheStatsView Stats() override {
    if (!cache_) return {};
    auto s = cache_->Stats();
    return {s.Hits, s.Misses};
  }

 private:
  binmanager::BinManager apps_;
  std::unique_ptr<CacheAdapter> cache_;
};

// The project's result cache, keyed by the whole configuration and every
// tool's invalidateOn files.
Result<std::unique_ptr<cache::Cache>> createCache(const std::string& cacheDir,
                                                  const std::string& projectPath,
                                                  const config::Config& cfg,
                                                  const std::vector<std::string>& selectedTools,
                                                  std::unique_ptr<cache::CachePreload> preload) {
  // Every tool's invalidateOn files, over all its operations, repeats dropped.
  cache::InvalidateOnFiles files;
  for (const auto& [name, tool] : cfg.Tools) {
    std::vector<std::string> list;
    for (const auto& [_, op] : tool.Operations)
      for (const auto& f : op.InvalidateOn)
        if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    // A tool without such files gets no entry at all. With operations listing {a, b} and {b, c},
    // visited in that order, the entry is {a, b, c}.
    if (!list.empty()) files[name] = std::move(list);
  }
  return cache::NewCache(
      cacheDir, projectPath, files, selectedTools, logger::Get(), cfg,
      [](const config::Config& c) -> Result<std::string> { return config::EncodeCompact(c); },
      cache::SystemNow, std::move(preload),
      cache::ExecutablesIdentity(cfg, projectPath, selectedTools));
}

}  // namespace

// Both paths below end in a value: a cache error is logged as a warning and goes no further.
Result<std::unique_ptr<RunSetup>> NewRunSetup(const std::string& rootPath,
                                              const config::Config& cfg,
                                              const std::vector<std::string>& selectedTools,
                                              std::unique_ptr<cache::CachePreload> preload) {
  std::unique_ptr<CacheAdapter> adapter;
  // `preload` is used up here, whether or not the cache can be created.
  auto c = createCache(env::GetCachePath(), rootPath, cfg, selectedTools, std::move(preload));
  if (!c) {
    logger::Runner().Warn("failed to create cache, continuing without caching",
                          {{"error", c.error().message()}});
  } else {
    adapter = std::make_unique<CacheAdapter>(std::move(*c));
  }
  return std::unique_ptr<RunSetup>(std::make_unique<Setup>(cfg, std::move(adapter)));
}

}  // namespace quillmere::runner

#include "runner/early_work.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "monitor/listing.hpp"
#include "runner/walk_state.hpp"
#include "state/store.hpp"
#include "traverser/paths.hpp"

namespace quillmere::runner {

EarlyWork::EarlyWork(std::string root, const std::string& cwd, const std::string& cachePath,
                     bool preload, bool targeted, const RunRequest& request)
    : root_(std::move(root)), cachePath_(cachePath), staged_(StartStagedList(request, root_)) {
  std::promise<std::shared_ptr<const traverser::FileStats>> seen;
  auto seenLater = seen.get_future();
  const auto threads = static_cast<size_t>(env::GetMaxParallelWorkers());
  // Without a memo from an earlier run there is nothing to check stats
  // against.
  const bool takeStats =
      preload && fs::Exists(state::ProjectFile(cachePath, root_, state::kStatMemoExt));
  const auto below = traverser::Rel(root_, cwd);
  const bool monitored = !targeted && below == "." && env::IsFileMonitorEnabled();
  if (!targeted)
    scan_ = std::async(std::launch::async, [this, cwd, stop = stop_.get_token(),
                                            seen = std::move(seen), takeStats, threads, monitored,
                                            fromRoot = below == "."]() mutable {
      // The memo check starts on the walk's stats as soon as they are
      // complete; a listing that came without a walk hands over its own.
      bool told = false;
      auto tell = [&](const std::shared_ptr<const traverser::FileStats>& stats) {
        if (told) return;
        told = true;
        seen.set_value(stats);
      };
      auto walkTree = [&](bool stats) {
        traverser::WalkOptions options;
        options.stats = stats;
        options.statsReady = tell;
        options.workers = std::max(threads, traverser::DefaultWalkWorkers());
        // Only a walk from the root sees every directory worth keeping.
        options.record = fromRoot;
        auto recalling = std::async(std::launch::async, [this] {
          return RecallListings(cachePath_, root_, cache::FileHasher::kRacyWindowNs);
        });
        options.recallWhenWalking = [&recalling] { return recalling.get(); };
        walkStartedAt_ = fs::WallClockNs();
        return traverser::FindFilesFromPath(stop, root_, cwd, options);
      };
      auto walk = monitored ? monitor::ListFiles(stop, root_, cachePath_,
                                                 {env::MayStartFileMonitor(), takeStats, walkTree},
                                                 [](bool) {})
                            : walkTree(takeStats);
      tell(walk.stats);
      return walk;
    });
  if (preload)
    preload_ = std::async(std::launch::async, [root = root_, cachePath, targeted, threads,
                                               below = targeted ? std::nullopt : below,
                                               seenLater = std::move(seenLater)]() mutable {
      auto loaded = cache::PreloadCache(cachePath, root, std::nullopt, threads,
                                        cache::FileHasher::kRacyWindowNs, !targeted);
      if (below && loaded->memo && loaded->memo->size() > 0) {
        auto stats = seenLater.get();
        // The check waits for the walk and the run waits for the check:
        // it gets the cores the walk had.
        loaded->verified =
            stats ? VerifyAgainstWalk(*loaded->memo, *stats,
                                      std::max(threads, traverser::DefaultWalkWorkers()))
                  : state::VerifyStatMemo(*loaded->memo, root, *below, threads);
      }
      return loaded;
    });
}

traverser::WalkResult EarlyWork::TakeScan() {
  auto walk = scan_.get();
  if (walk.ok() && walk.listings)
    // The listings go with the write alone and are freed once it is done,
    // long before the run's peak (hashing and recording its files).
    remembering_ = std::async(std::launch::async, [this,
                                                   listings = std::move(walk.listings)]() mutable {
      if (auto st = RememberListings(cachePath_, root_, *listings, walkStartedAt_); !st)
        logger::Runner().Debug("directory listings not kept", {{"error", st.error().message()}});
      listings.reset();
    });
  return walk;
}

}  // namespace quillmere::runner

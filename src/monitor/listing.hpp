#pragma once
// The walk from the root with a file monitor's help. The listing and stats
// of the last run are kept with the monitor's clock (state/monitor_state);
// when watchman answers what changed since that clock, only those paths are
// looked at and the rest is taken as it was. A changed index (every commit
// rewrites it) is read and followed where it tracks other files. A changed
// ignore file, exclude file, git configuration or set of submodules, a
// fresh server, a clock it does not know, or any error: the tree is walked as without a monitor (a
// debug line says why). The result is what traverser::FindFilesFromPath lists from the root, with
// stats.
#include <functional>
#include <stop_token>
#include <string>

#include "traverser/walker.hpp"

namespace quillmere::monitor {

struct Options {
  // Start watchman and watch the root when no watch covers it.
  bool mayWatch = false;
  // Take stats in a walk when no monitor answers at all.
  bool statsWithoutMonitor = false;
  // How the tree is walked when the monitor cannot answer (stats or not);
  // traverser::FindFilesFromPath from the root when empty.
  std::function<traverser::WalkResult(bool stats)> walk = nullptr;
};

// Where a listing came from.
enum class Source {
  Monitor,  // the remembered listing and what the monitor said changed
  Walk,     // a walk with stats, remembered with a clock for the next run
  Plain,    // no monitor answered: the walk as without one
};

// Lists the files below `root` as the walk does. `decided` is called once,
// before the listing is ready: true when the result will carry stats (the
// monitor answered, or a walk with stats stands in for it so that the next
// run can use the monitor).
traverser::WalkResult ListFiles(std::stop_token stop, const std::string& root,
                                const std::string& cacheDir, const Options& options,
                                const std::function<void(bool stats)>& decided,
                                Source* source = nullptr);

}  // namespace quillmere::monitor

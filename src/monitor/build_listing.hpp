#pragma once
// The walk's result (paths below the root and stats) for a listing of files
// in the walk's order, made in pieces on the cores: from the records of the
// monitor's file when nothing changed, or from what an update made of them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/monitor_state.hpp"
#include "traverser/walker.hpp"

namespace quillmere::monitor {

// Puts the files of piece `p`, in order, into `files` and returns the
// position of the first among all.
using PieceFill = std::function<size_t(size_t p, std::vector<state::MonitorFile>& files)>;

// The walk's result for `count` files in `pieces` pieces. Each directory's
// files are together and in name order, as FileStats wants them; one that
// straddles two pieces is joined up when the pieces are handed over. The
// paths go into `paths`, which may come sized already (made while the
// caller waited for something else).
traverser::WalkResult BuildListing(const std::string& root, size_t count, size_t pieces,
                                   const PieceFill& fill, std::vector<std::string> paths = {});

// A listed file as it is now, by its position in the listing.
struct Restamp {
  size_t at = 0;
  state::MonitorFile file;
};

// The file `rel` as `records` list it; nothing when they do not.
std::optional<Restamp> FindListed(const state::MonitorRecords& records, std::string_view rel);

// The remembered listing as the walk gives it, straight from its records,
// with the files of `restamped` (by position) as they are now: for a run
// where the monitor named nothing else that changes it.
traverser::WalkResult ListRemembered(const std::string& root, const state::MonitorRecords& records,
                                     std::vector<std::string> paths = {},
                                     std::vector<Restamp> restamped = {});

}  // namespace quillmere::monitor

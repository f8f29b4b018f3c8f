#pragma once
// What a run keeps and checks of its walk: the directory listings kept from
// one run to the next in the repository's listings file (state/dir_listing),
// so that a directory whose stamp has not moved is not read again; and the
// stat memo's entries checked against the stats the walk took.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "state/stat_memo.hpp"
#include "traverser/file_stats.hpp"
#include "traverser/listing.hpp"

namespace quillmere::runner {

// The listings remembered for the repository at `root`; null when there are
// none or they cannot be read (the walk then reads every directory).
// Listings whose directory's stamp lies within `racyWindowNs` of the time
// they were written are not trusted.
std::shared_ptr<const traverser::ListingRecall> RecallListings(const std::string& cachePath,
                                                               const std::string& root,
                                                               int64_t racyWindowNs);

// Writes what a walk from the root read, which began at `startedAtNs`
// (ns since the epoch), when it differs from what it recalled.
[[nodiscard]] Status RememberListings(const std::string& cachePath, const std::string& root,
                                      const traverser::Listings& listings, int64_t startedAtNs);

// One flag per slot of `memo`: set where the walk stat'ed the entry's file
// and found the stamp remembered; the rest are left to checks of their own.
std::vector<uint8_t> VerifyAgainstWalk(const state::StatMemoIndex& memo,
                                       const traverser::FileStats& stats, size_t threads);

}  // namespace quillmere::runner

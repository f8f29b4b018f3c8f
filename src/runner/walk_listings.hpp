#pragma once
// The walk's directory listings kept from one run to the next in the
// repository's listings file (state/dir_listing): a directory whose stamp has
// not moved is not read again.
#include <memory>
#include <string>

#include "base/result.hpp"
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

// Now, in ns since the epoch, as file times count.
int64_t WallClockNs();

}  // namespace quillmere::runner

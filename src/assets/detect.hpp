#pragma once
// Picks, from a release's assets, the one download that holds the executable
// for an OS and architecture, using the asset names alone. Every list keeps
// the order of the release's asset list.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "github/types.hpp"

namespace quillmere::assets {

using github::Asset;

// The assets that are not checksum files.
std::vector<Asset> filterValidAssets(const std::vector<Asset>& assets);
// Assets matching the OS's priority pattern, the OS and the architecture.
std::vector<Asset> findPriorityMatches(const std::vector<Asset>& assets, std::string_view osType,
                                       std::string_view archType);
// Assets matching OS and architecture, in order of preference (see
// rankByFormat).
std::vector<Asset> findFullMatches(const std::vector<Asset>& assets, std::string_view osType,
                                   std::string_view archType);
// Assets matching the OS that name no architecture at all: a build for one
// CPU is never taken for another.
// An architecture the patterns do not know (riscv64) may be named by its own
// word.
std::vector<Asset> findOSOnlyMatches(const std::vector<Asset>& assets, std::string_view osType,
                                     std::string_view archType = {});
// Stable sort by format: bare binary, tar.gz, tar.xz, zip, gz; release
// order among assets of one format.
std::vector<Asset> rankByFormat(const std::vector<Asset>& assets);

// The asset to pin for osType/archType among the usable assets: a single
// priority match, else the best-ranked full match, else a single OS-only
// match that names no architecture.
[[nodiscard]] Result<Asset> DetectBinary(const std::vector<Asset>& assets, std::string_view osType,
                                         std::string_view archType);

// Content type name ("tar.gz", "zip", "gz", ..., "binary") from the file name.
std::string DetectContentType(std::string_view filename);

}  // namespace quillmere::assets

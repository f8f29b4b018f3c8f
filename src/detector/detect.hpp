#pragma once
// Picks, from a release's assets, the one download that holds the executable
// for an OS and architecture, using the asset names alone. Every list keeps
// the order of the release's asset list.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "github/types.hpp"

namespace quillmere::detector {

using github::Asset;

// The assets that are not checksum files.
std::vector<Asset> filterValidAssets(const std::vector<Asset>& assets);
// Assets matching the OS's priority pattern, the OS and the architecture.
std::vector<Asset> findPriorityMatches(const std::vector<Asset>& assets, std::string_view osType,
                                       std::string_view archType);
// Assets matching OS and architecture; with two or more, archives come first
// (see prioritizeArchives).
std::vector<Asset> findFullMatches(const std::vector<Asset>& assets, std::string_view osType,
                                   std::string_view archType);
// Assets matching the OS.
std::vector<Asset> findOSOnlyMatches(const std::vector<Asset>& assets, std::string_view osType);
// The non-"binary" assets if there is one, else the "binary" ones; release
// order is kept, with no preference among archive kinds.
std::vector<Asset> prioritizeArchives(const std::vector<Asset>& assets);

// The asset to pin for osType/archType: a single priority match, else the
// first full match, else a single OS-only match.
[[nodiscard]] Result<Asset> DetectBinary(const std::vector<Asset>& assets, std::string_view osType,
                                         std::string_view archType);

// Content type name ("tar.gz", "zip", "gz", ..., "binary") from the file name.
std::string DetectContentType(std::string_view filename);

}  // namespace quillmere::detector

#pragma once
// Where the executable sits inside a detected asset.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "base/result.hpp"

namespace quillmere::assets {

// Path of the executable inside the archive: "<app>-<version>/<app>" when the
// asset name carries a version, else "<app>"; ".exe" added for windows.
// Absent for "binary" and "gz", which are (or unpack to) the executable itself.
// Extraction matches entries by their last path element as well, so the
// directory part need not be exact.
std::optional<std::string> DetectBinaryPath(std::string_view appName, std::string_view filename,
                                            std::string_view contentType, std::string_view osType);

// The version in an asset name: the first "-"-separated part (then, failing
// that, "_"-separated part) that starts with "v" or a digit and contains a
// dot. Empty when there is none.
std::string extractVersion(std::string_view filename);

bool isDigit(char b);

// The path to pin, given the regular files of the downloaded archive. The
// name alone cannot tell where a release keeps its program (bin/ec-linux-amd64
// in editorconfig-checker's archives), so the archive decides, in this order:
// the entry extraction would take for `derived` (exact path, then path
// suffix, then file name); the single entry named like the asset without
// its archive suffix; the single executable entry (mode bits, or ".exe" for
// windows). The entry's full path is returned so extraction finds it exactly.
[[nodiscard]] Result<std::string> ResolveBinaryPath(std::string_view assetName,
                                                    std::string_view osType,
                                                    const std::string& derived,
                                                    const std::vector<archive::Entry>& entries);

}  // namespace quillmere::assets

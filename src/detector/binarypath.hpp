#pragma once
// Where the executable sits inside a detected asset.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::detector {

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

}  // namespace quillmere::detector

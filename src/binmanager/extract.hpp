#pragma once
// Unpacking a verified download into one plain file in the working
// directory. Archives are streamed: only the chosen entry reaches the disk.
#include <string>

#include <vector>

#include "archive/archive.hpp"
#include "base/result.hpp"

namespace quillmere::binmanager {

// Dispatches on contentType: "binary", "gz", "tar.gz", "tar.xz", "zip";
// anything else is "unsupported content type: <value>". Returns the path
// of a new temporary file in destDir.
[[nodiscard]] Result<std::string> extractBinary(const std::string& archivePath,
                                                const std::string& contentType,
                                                const std::string& binaryPath,
                                                const std::string& destDir);

[[nodiscard]] Result<std::string> extractBinaryFile(const std::string& srcPath,
                                                    const std::string& destDir);

// The regular files of a "tar.gz", "tar.xz" or "zip" archive, in archive
// order; nothing is written.
[[nodiscard]] Result<std::vector<archive::Entry>> listEntries(const std::string& archivePath,
                                                              const std::string& contentType);

// Whether an archive entry name designates the wanted file: equal names, the
// entry ending in "/" + target, or the same last path element.
bool matchPath(const std::string& archivePath, const std::string& targetPath);

// How well an entry name designates the wanted file: 0 for the same path, 1
// for an entry ending in "/" + target, 2 for the same last path element, -1
// for no match. Extraction takes the entry with the lowest rank, the first
// in archive order among equals, so a decoy with the same file name never
// wins over the exact path.
int matchRank(const std::string& archivePath, const std::string& targetPath);

}  // namespace quillmere::binmanager

#pragma once
// Where the files stored per repository live under the cache directory, how
// they are written (atomically, through one helper) and read (plain reads,
// never mapped), and the one integrity check of the files that have one.
//
// A sealed file starts with the line "<magic> <16 hex digits>\n": the name
// and version of its format and a fast 64-bit checksum of everything after
// the line. It guards against torn and damaged files, not against forgery,
// and a warm run reads these files every time.
// The result cache has no such line: its MessagePack layout is documented
// and kept as it is, and its decoder's strict rules are its check.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"

namespace quillmere::state {

// "<cacheDir>/projects/<sha256 of root><ext>": a repository's result cache
// (kCacheExt) and the files kept beside it.
inline constexpr std::string_view kCacheExt = ".msgpack";
inline constexpr std::string_view kStatMemoExt = ".stat";
inline constexpr std::string_view kSnapshotExt = ".config";
inline constexpr std::string_view kMonitorExt = ".watch";    // state/monitor_state
inline constexpr std::string_view kDirListingExt = ".dirs";  // state/dir_listing
inline constexpr std::string_view kSlotsExt = ".slots";      // state/cache_slots
inline constexpr std::string_view kJournalExt = ".journal";  // state/cache_journal
std::string ProjectsDir(const std::string& cacheDir);
std::string ProjectFile(const std::string& cacheDir, const std::string& root,
                        std::string_view ext = kCacheExt);
// "<dir>/<base><ext>" for the file "<dir>/<base>.msgpack".
std::string SiblingFile(const std::string& cacheFile, std::string_view ext);

// Removes a repository's stored files; missing ones are fine. Fails only
// for the result cache itself, the rest being speed-ups.
[[nodiscard]] Status RemoveProjectFiles(const std::string& cacheDir, const std::string& root);

// Writes a stored file atomically, making its directory first.
[[nodiscard]] Status Write(const std::string& path,
                           const std::function<Status(fs::FdWriter&)>& fill);
[[nodiscard]] Status Write(const std::string& path, std::string_view content);

// The sealing line of a body made of `pieces` put together.
std::string SealLine(std::string_view magic, const std::vector<std::string_view>& pieces);
// The body of a sealed file of that format, or nullopt when it is another
// format or damaged.
std::optional<std::string_view> Unseal(std::string_view bytes, std::string_view magic);
// The length of the sealing line of `magic`, where the body starts.
size_t SealLineSize(std::string_view magic);
// A sealed file's bytes, and one written whole from pieces.
std::string Seal(std::string_view magic, std::string_view body);
[[nodiscard]] Status WriteSealed(const std::string& path, std::string_view magic,
                                 const std::vector<std::string_view>& pieces);
// Where a body is produced piece by piece.
using PieceSink = std::function<void(std::string_view)>;
// WriteSealed for a body of `size` bytes that `produce` hands to its sink:
// it is called twice, for the checksum and then for the file, so that a
// large body is never held whole.
[[nodiscard]] Status WriteSealedStream(const std::string& path, std::string_view magic, size_t size,
                                       const std::function<void(const PieceSink&)>& produce);

// A configuration layer stripped of its types, "<cacheDir>/transforms/<key>.js",
// sealed with a line that is a comment in JavaScript. Reading gives nullopt
// for a missing, unreadable or damaged file.
std::string TransformFile(const std::string& cacheDir, std::string_view key);
std::optional<std::string> ReadTransform(const std::string& path);
[[nodiscard]] Status WriteTransform(const std::string& path, std::string_view code);

}  // namespace quillmere::state

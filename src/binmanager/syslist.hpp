#pragma once
// OS and architecture names, the keys of the binary pin data, and the
// names of the platform this program was built for.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::binmanager {

using OsType = std::string;
using ArchType = std::string;

// `s` unchanged when it is a known OS name (exact, case-sensitive);
// otherwise "unknown OS type: <s>".
[[nodiscard]] Result<OsType> GetOsTypeFromString(std::string_view s);
// `s` unchanged when it is a known architecture name; otherwise
// "unknown architecture type: <s>".
[[nodiscard]] Result<ArchType> GetArchTypeFromString(std::string_view s);

// The build target's names ("linux" / "amd64" on x86-64 Linux).
std::string_view HostOsName();
std::string_view HostArchName();

// The host names passed through the parsers, with their errors wrapped as
// "failed to detect OS type: ..." and "failed to detect architecture type: ...".
[[nodiscard]] Result<OsType> HostOsType();
[[nodiscard]] Result<ArchType> HostArchType();

}  // namespace quillmere::binmanager

#include "binmanager/syslist.hpp"

#include <algorithm>
#include <array>

namespace quillmere::binmanager {

namespace {

constexpr std::array<std::string_view, 18> kOsNames = {
    "aix",   "android", "darwin", "dragonfly", "freebsd", "hurd",    "illumos", "ios",     "js",
    "linux", "nacl",    "netbsd", "openbsd",   "plan9",   "solaris", "wasip1",  "windows", "zos",
};

constexpr std::array<std::string_view, 24> kArchNames = {
    "386",     "amd64",  "amd64p32", "arm",       "arm64",       "arm64be", "armbe",   "loong64",
    "mips",    "mips64", "mips64le", "mips64p32", "mips64p32le", "mipsle",  "ppc",     "ppc64",
    "ppc64le", "riscv",  "riscv64",  "s390",      "s390x",       "sparc",   "sparc64", "wasm",
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

}  // namespace

Result<OsType> GetOsTypeFromString(std::string_view s) {
  if (contains(kOsNames, s)) return OsType(s);
  return Fail("unknown OS type: " + std::string(s));
}

Result<ArchType> GetArchTypeFromString(std::string_view s) {
  if (contains(kArchNames, s)) return ArchType(s);
  return Fail("unknown architecture type: " + std::string(s));
}

std::string_view HostOsName() {
#if defined(__ANDROID__)
  return "android";
#elif defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__NetBSD__)
  return "netbsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__DragonFly__)
  return "dragonfly";
#elif defined(__sun)
  return "solaris";
#elif defined(_AIX)
  return "aix";
#else
  return "unknown";
#endif
}

std::string_view HostArchName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__loongarch64)
  return "loong64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__mips64) && defined(__MIPSEL__)
  return "mips64le";
#elif defined(__mips64)
  return "mips64";
#elif defined(__mips__) && defined(__MIPSEL__)
  return "mipsle";
#elif defined(__mips__)
  return "mips";
#elif defined(__wasm__)
  return "wasm";
#else
  return "unknown";
#endif
}

Result<OsType> HostOsType() {
  auto r = GetOsTypeFromString(HostOsName());
  if (!r) return FailWrap(r.error(), "failed to detect OS type");
  return r;
}

Result<ArchType> HostArchType() {
  auto r = GetArchTypeFromString(HostArchName());
  if (!r) return FailWrap(r.error(), "failed to detect architecture type");
  return r;
}

}  // namespace quillmere::binmanager

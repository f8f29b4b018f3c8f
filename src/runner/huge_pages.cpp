#include "runner/huge_pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "cache/cache.hpp"
#include "env/settings.hpp"
#include "facts/git_root.hpp"

extern char** environ;

namespace quillmere::runner {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
// Set only in the restarted process: the caller's GLIBC_TUNABLES after a
// one-character tag, "=" + value when it was set, "-" when it was not.
constexpr const char* kSaved = "QUILLMERE_SAVED_GLIBC_TUNABLES";

bool wantsHugePages(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "lint") == 0 || std::strcmp(argv[i], "fix") == 0) return true;
  return false;
}

// "always" or "madvise" selected: malloc's advice would be heard.
bool kernelOffersHugePages() {
  int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view mode(buf, static_cast<size_t>(n));
  return mode.find("[always]") != std::string_view::npos ||
         mode.find("[madvise]") != std::string_view::npos;
}

// No result cache yet for the repository that holds the working directory
// (as far as a look for .git tells; git itself is not asked).
bool firstRun() {
  std::string root = facts::GuessGitRoot(fs::Getwd());
  std::string cacheDir = env::GetCachePath();
  if (root.empty() || cacheDir.empty()) return false;
  return ::access(cache::ProjectCacheFile(cacheDir, root).c_str(), F_OK) != 0;
}

}  // namespace

void RestartWithHugePages(int argc, char** argv) {
  if (const char* saved = ::getenv(kSaved)) {
    std::string value = saved;
    ::unsetenv(kSaved);
    if (!value.empty() && value[0] == '=') {
      ::setenv(kTunables, value.c_str() + 1, 1);
    } else {
      ::unsetenv(kTunables);
    }
    return;
  }
  if (!wantsHugePages(argc, argv)) return;
  const char* current = ::getenv(kTunables);
  if (current && std::string_view(current).find("glibc.malloc.hugetlb") != std::string_view::npos)
    return;  // the caller chose already
  if (!firstRun() || !kernelOffersHugePages()) return;

  std::string tunables = std::string(kTunables) + "=";
  if (current && *current) tunables.append(current).append(":");
  tunables.append(kHugePages);
  std::string saved = std::string(kSaved) + "=" + (current ? "=" + std::string(current) : "-");
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.push_back(*e);
  env.push_back(tunables.data());
  env.push_back(saved.data());
  env.push_back(nullptr);
  ::execve("/proc/self/exe", argv, env.data());
  // Not restarted: go on as we are.
}

}  // namespace quillmere::runner

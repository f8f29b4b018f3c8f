#include "facts/top_level.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace quillmere::facts {

namespace {

// Variables that choose or move the repository, its work tree, its
// objects, where the search stops, whose files git trusts, or what its
// configuration says.
bool environmentMovesIt() {
  for (const char* name :
       {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
        "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_IMPLICIT_WORK_TREE",
        "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG_GLOBAL",
        "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "SUDO_UID"})
    if (std::getenv(name) != nullptr) return true;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("GIT_TEST_", 0) == 0) return true;
  return false;
}

// A HEAD git accepts as it finds a repository: a regular file naming a ref
// under refs/ or holding an object name.
bool plainHead(const std::string& gitDir) {
  struct stat st {};
  if (::lstat(fs::Join(gitDir, "HEAD").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = fs::ReadFile(fs::Join(gitDir, "HEAD"));
  if (!text) return false;
  std::string_view head = strings::TrimSpace(*text);
  if (head.rfind("ref: refs/", 0) == 0) return true;
  return (head.size() == 40 || head.size() == 64) &&
         head.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the repository's own configuration keeps the work tree where the
// ".git" directory is: no core.worktree, not bare, no extension (git refuses
// ones it does not know, and one of them reads a per-worktree file), no
// include (which could say any of that), a format version git reads. Read
// line by line, key and value; anything unclear counts against.
bool plainConfig(const std::string& gitDir) {
  auto text = fs::ReadFile(fs::Join(gitDir, "config"));
  if (!text) return !fs::Exists(fs::Join(gitDir, "config"));
  std::string lower = strings::ToLower(*text);
  if (lower.find("worktree") != std::string::npos || lower.find("include") != std::string::npos ||
      lower.find("extensions") != std::string::npos)
    return false;
  for (const auto& raw : strings::Split(lower, '\n')) {
    std::string_view line = strings::TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    size_t eq = line.find('=');
    std::string_view key = strings::TrimSpace(line.substr(0, eq));
    std::string_view value =
        eq == std::string_view::npos ? "" : strings::TrimSpace(line.substr(eq + 1));
    if (key == "bare" && value != "false" && value != "no" && value != "off" && value != "0")
      return false;
    if (key == "repositoryformatversion" && value != "0" && value != "1") return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> PlainTopLevel(const std::string& dir) {
  if (environmentMovesIt()) return std::nullopt;
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return std::nullopt;
  struct stat start {};
  if (::stat(real, &start) != 0) return std::nullopt;
  const uid_t me = ::geteuid();
  for (std::string d = real; d != "/"; d = fs::Dir(d)) {
    struct stat here {};
    // git stops where another file system begins.
    if (d.empty() || ::lstat(d.c_str(), &here) != 0 || here.st_dev != start.st_dev)
      return std::nullopt;
    const std::string gitDir = fs::Join(d, ".git");
    struct stat st {};
    if (::lstat(gitDir.c_str(), &st) == 0) {
      // A ".git" file (a linked worktree, a submodule), a link, or a
      // directory that is no repository (git would look further up).
      if (!S_ISDIR(st.st_mode) || !plainHead(gitDir) || !isDir(fs::Join(gitDir, "objects")) ||
          !isDir(fs::Join(gitDir, "refs")) || fs::Exists(fs::Join(gitDir, "commondir")))
        return std::nullopt;
      // git refuses a repository another user owns unless told it is safe.
      if (st.st_uid != me || here.st_uid != me || !plainConfig(gitDir)) return std::nullopt;
      return d;
    }
    // Inside a git directory, or in a bare repository.
    if (::lstat(fs::Join(d, "HEAD").c_str(), &st) == 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmere::facts

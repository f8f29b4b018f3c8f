#include "traverser/git_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace quillmere::traverser {

namespace {

// Variables that add settings git reads besides the files, change whose
// files git trusts, or name the git directory relative to where git starts.
bool environmentAddsSettings() {
  for (const char* name : {"GIT_CONFIG", "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "SUDO_UID"})
    if (std::getenv(name) != nullptr) return true;
  for (const char* name : {"GIT_DIR", "GIT_COMMON_DIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && !fs::IsAbs(v)) return true;
  }
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.rfind("GIT_CONFIG_KEY_", 0) == 0 || v.rfind("GIT_CONFIG_VALUE_", 0) == 0 ||
        v.rfind("GIT_TEST_", 0) == 0)
      return true;
  }
  return false;
}

bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

struct Header {
  std::string name;  // lower case
  bool subsection = false;
};

// `[name]` or `[name "subsection"]`, optionally followed by a comment;
// nullopt for every other form (old dotted names, escapes, text after it).
std::optional<Header> parseHeader(std::string_view line) {
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view after = strings::TrimSpace(line.substr(close + 1));
  if (!after.empty() && after[0] != '#' && after[0] != ';') return std::nullopt;
  std::string_view inner = line.substr(1, close - 1);
  size_t n = 0;
  while (n < inner.size() && isKeyChar(inner[n])) ++n;
  if (n == 0) return std::nullopt;
  Header h{strings::ToLower(inner.substr(0, n))};
  std::string_view sub = inner.substr(n);
  if (sub.empty()) return h;
  if (sub[0] != ' ' && sub[0] != '\t') return std::nullopt;
  sub = strings::TrimSpace(sub);
  if (sub.size() < 2 || sub.front() != '"' || sub.back() != '"' ||
      sub.substr(1, sub.size() - 2).find_first_of("\"\\") != std::string_view::npos)
    return std::nullopt;
  h.subsection = true;
  return h;
}

// A path value as `--path` gives it: "~/" (or "~" alone) from $HOME;
// nullopt for the forms only git expands.
std::optional<std::string> expandPath(std::string_view v) {
  if (v.rfind("%(", 0) == 0 || v.rfind(":(", 0) == 0) return std::nullopt;
  if (v.empty() || v[0] != '~') return std::string(v);
  if (v.size() > 1 && v[1] != '/') return std::nullopt;  // another user's home
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home) + std::string(v.substr(1));
}

// Reads one file's lines into `out`; false when git might read them
// otherwise, or they hold something that makes git consult more.
bool readSettings(std::string_view text, bool local, ConfiguredPath& out) {
  if (text.find('\0') != std::string_view::npos || text.rfind("\xEF\xBB\xBF", 0) == 0) return false;
  bool inSection = false, inCore = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    line = strings::TrimSpace(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      auto h = parseHeader(line);
      if (!h || h->name == "include" || h->name == "includeif" || h->name == "extensions" ||
          (h->name == "core" && h->subsection))
        return false;
      inSection = true;
      inCore = h->name == "core";
      continue;
    }
    if (!inSection || !std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    size_t k = 0;
    while (k < line.size() && isKeyChar(line[k])) ++k;
    std::string key = strings::ToLower(line.substr(0, k));
    std::string_view rest = strings::TrimSpace(line.substr(k));
    // A key without "=" is a boolean git refuses as a path.
    if (rest.empty() || rest[0] != '=' || key.find("worktree") != std::string::npos) return false;
    std::string_view value = rest.substr(1);
    value = value.substr(0, value.find_first_of("#;"));
    // Quotes and backslashes are unquoted, escaped or join lines.
    if (value.find_first_of("\"\\") != std::string_view::npos) return false;
    value = strings::TrimSpace(value);
    if (!inCore) continue;
    if (local && key == "repositoryformatversion" && value != "0" && value != "1") return false;
    if (key != "excludesfile") continue;
    // git keeps inner white space, each character as one space.
    std::string plain(value);
    for (char& c : plain)
      if (c == '\t') c = ' ';
    auto expanded = expandPath(plain);
    if (!expanded) return false;
    out.set = true;
    out.value = std::move(*expanded);
  }
  return true;
}

// The global files git reads, in order; nullopt when the environment
// leaves that unclear.
std::optional<std::vector<std::string>> globalFiles() {
  if (const char* named = std::getenv("GIT_CONFIG_GLOBAL"))
    return *named ? std::optional(std::vector<std::string>{named}) : std::nullopt;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string first =
      xdg != nullptr && *xdg ? fs::Join(xdg, "git/config") : fs::Join(home, ".config/git/config");
  return std::vector<std::string>{std::move(first), fs::Join(home, ".gitconfig")};
}

// The system file, "" when git skips it, nullopt when that is unclear.
std::optional<std::string> systemFile() {
  if (const char* skip = std::getenv("GIT_CONFIG_NOSYSTEM")) {
    std::string v = strings::ToLower(skip);
    if (v == "1" || v == "true" || v == "yes" || v == "on") return std::string();
    if (!v.empty() && v != "0" && v != "false" && v != "no" && v != "off") return std::nullopt;
  }
  if (const char* named = std::getenv("GIT_CONFIG_SYSTEM"))
    return *named ? std::optional<std::string>(named) : std::nullopt;
  // /etc/gitconfig is the system file of a git installed under /usr (the
  // distribution's); one built with another prefix reads its own, so any
  // other git on PATH is asked.
  const char* path = std::getenv("PATH");
  auto git = path != nullptr ? process::FindOnPath("git", path) : std::nullopt;
  char real[PATH_MAX];
  if (!git || ::realpath(git->c_str(), real) == nullptr || std::string_view(real) != "/usr/bin/git")
    return std::nullopt;
  return std::string("/etc/gitconfig");
}

// git reads a repository's own configuration only when the user owns its
// work tree, its ".git" and its git directory.
bool ownedByMe(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace

std::optional<ConfiguredPath> ReadExcludesFileSetting(const std::string& root,
                                                      const std::string& gitDir,
                                                      const std::string& commonDir) {
  if (environmentAddsSettings()) return std::nullopt;
  if (!fs::IsDir(gitDir) || !ownedByMe(root) || !ownedByMe(fs::Join(root, ".git")) ||
      !ownedByMe(gitDir) || !ownedByMe(commonDir))
    return std::nullopt;
  auto system = systemFile();
  auto globals = globalFiles();
  if (!system || !globals) return std::nullopt;
  std::vector<std::string> files;
  if (!system->empty()) files.push_back(std::move(*system));
  for (auto& f : *globals) files.push_back(std::move(f));
  files.push_back(fs::Join(commonDir, "config"));
  ConfiguredPath out;
  for (size_t i = 0; i < files.size(); ++i) {
    auto text = fs::ReadFile(files[i]);
    if (!text) {
      if (text.error().kind() == ErrorKind::NotFound) continue;
      return std::nullopt;
    }
    if (!readSettings(*text, i + 1 == files.size(), out)) return std::nullopt;
  }
  return out;
}

}  // namespace quillmere::traverser

#include "traverser/git_dir.hpp"

#include <cstdlib>
#include <string_view>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "traverser/git_config.hpp"

namespace quillmere::traverser {

namespace {

std::string envOr(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

// `text`'s first line, as git writes the small pointer files.
std::string firstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

// A path a pointer file inside `dir` names: relative ones are taken from `dir`.
std::string from(const std::string& dir, const std::string& path) {
  return fs::Clean(fs::IsAbs(path) ? path : fs::Join(dir, path));
}

}  // namespace

GitDirFiles FindGitDirFiles(const std::string& root) {
  std::string gitDir = envOr("GIT_DIR");
  if (!gitDir.empty()) {
    gitDir = fs::Abs(gitDir);
  } else {
    gitDir = fs::Join(root, ".git");
    if (!fs::IsDir(gitDir)) {
      // "gitdir: <path>" in a worktree's or a submodule's .git file.
      if (auto text = fs::ReadFile(gitDir)) {
        std::string line = firstLine(*text);
        constexpr std::string_view kTag = "gitdir: ";
        if (line.rfind(kTag, 0) == 0) gitDir = from(root, line.substr(kTag.size()));
      }
    }
  }
  std::string common = envOr("GIT_COMMON_DIR");
  if (!common.empty()) {
    common = fs::Abs(common);
  } else if (auto text = fs::ReadFile(fs::Join(gitDir, "commondir"))) {
    common = from(gitDir, firstLine(*text));
  } else {
    common = gitDir;
  }
  std::string index = envOr("GIT_INDEX_FILE");
  index = index.empty() ? fs::Join(gitDir, "index") : fs::Abs(index);
  std::string exclude = fs::Join(common, "info/exclude");
  return {std::move(index), std::move(exclude), std::move(gitDir), std::move(common)};
}

namespace {

// git's own place for the file when core.excludesFile is unset.
std::string defaultExcludesFile() {
  std::string xdg = envOr("XDG_CONFIG_HOME");
  if (!xdg.empty()) return fs::Join(xdg, "git/ignore");
  std::string home = envOr("HOME");
  return home.empty() ? std::string() : fs::Join(home, ".config/git/ignore");
}

// An empty value names no file: git then reads none, not the default.
std::string excludesFileFor(const std::string& root, const ConfiguredPath& setting) {
  if (!setting.set) return defaultExcludesFile();
  return setting.value.empty() ? std::string() : from(root, setting.value);
}

}  // namespace

std::string GlobalExcludesFileFromGit(std::stop_token stop, const std::string& root) {
  process::Options o;
  o.argv = {"git", "config", "--path", "--get", "core.excludesFile"};
  o.cwd = root;
  o.output = process::OutputMode::StdoutOnly;
  o.stop = std::move(stop);
  auto r = process::Run(o);
  if (r.exitCode == 0) return excludesFileFor(root, {true, firstLine(r.output)});
  // Exit status 1 is "not set"; a git that cannot start sets nothing either.
  if (r.started() && r.exitCode != 1) return {};
  return defaultExcludesFile();
}

std::string GlobalExcludesFile(std::stop_token stop, const std::string& root,
                               const GitDirFiles& g) {
  if (auto setting = ReadExcludesFileSetting(root, g.gitDir, g.commonDir))
    return excludesFileFor(root, *setting);
  return GlobalExcludesFileFromGit(std::move(stop), root);
}

}  // namespace quillmere::traverser

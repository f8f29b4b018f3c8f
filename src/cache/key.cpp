#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/sha256.hpp"
#include "cache/cache.hpp"

// The invalidation key of a project's cache: what the configuration, the
// tools' own files and their programs were when the passes were recorded.

namespace quillmere::cache {

namespace {

constexpr const char* kMissing = "(missing)";

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Result<std::string> calculateInvalidationKey(const config::Config& cfg,
                                             const ConfigEncoder& encodeConfig,
                                             const InvalidateOnFiles& invalidateOnFiles,
                                             const std::string& projectPath,
                                             const std::vector<std::string>& selectedTools,
                                             std::string_view version,
                                             std::string_view executables) {
  sha256::Hasher h;
  h.Update(version);
  if (!encodeConfig) return Fail("failed to marshal config: no configuration encoder");
  auto json = encodeConfig(cfg);
  if (!json) return FailWrap(json.error(), "failed to marshal config");
  h.Update(*json);
  // std::map iterates tool names in ascending byte order.
  for (const auto& [tool, files] : invalidateOnFiles) {
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& name : sorted) {
      h.Update(name);
      auto content = fs::ReadFile(fs::Join(projectPath, name));
      h.Update(content ? std::string_view(*content) : std::string_view(kMissing));
    }
  }
  if (!selectedTools.empty()) {
    std::vector<std::string> sorted = selectedTools;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& t : sorted) h.Update(t);
  }
  h.Update(executables);
  return h.FinishHex();
}

namespace {

// The file a program name runs: names with a slash as they are (relative
// ones from `base`), others the first executable regular file on `path`.
std::optional<std::string> lookPath(const std::string& name, const std::string& path,
                                    const std::string& base) {
  if (name.find('/') != std::string::npos) return fs::IsAbs(name) ? name : fs::Join(base, name);
  return process::FindOnPath(name, path);
}

}  // namespace

std::string ExecutablesIdentity(const config::Config& cfg, const std::string& projectPath,
                                const std::vector<std::string>& selectedTools) {
  std::vector<std::string> apps;
  for (const auto& [name, tool] : cfg.Tools) {
    if (!selectedTools.empty() && !contains(selectedTools, name)) continue;
    for (const auto& [_, op] : tool.Operations)
      if (!contains(apps, op.Command)) apps.push_back(op.Command);
  }
  std::sort(apps.begin(), apps.end());
  const char* pathEnv = std::getenv("PATH");
  std::string out;
  for (const auto& name : apps) {
    auto it = cfg.Apps.find(name);
    if (it == cfg.Apps.end() || it->second.Binary) continue;
    const config::App& app = it->second;
    std::string program, path = pathEnv ? pathEnv : "";
    if (app.Shell) {
      program = app.Shell->Name;
      if (auto p = app.Shell->Env.find("PATH"); p != app.Shell->Env.end()) path = p->second;
    } else if (app.Uvx) {
      program = "uvx";
    } else if (app.Pnpm) {
      program = "pnpm";
    } else {
      continue;
    }
    out += name;
    out += '\0';
    auto file = lookPath(program, path, projectPath);
    struct stat st {};
    if (file && ::stat(file->c_str(), &st) == 0) {
      auto stamp = StampOf(st);
      out += *file + '\0' + std::to_string(stamp.size) + '\0' + std::to_string(stamp.mtimeNs) +
             '\0' + std::to_string(stamp.inode);
    } else {
      out += kMissing;
    }
    out += '\n';
  }
  return out;
}

}  // namespace quillmere::cache

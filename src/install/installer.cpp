#include "install/installer.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/fs.hpp"

namespace quillmere::install {

namespace {

bool applies(const std::vector<std::string>& wanted, const std::vector<std::string>& detected) {
  if (wanted.empty()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& t) {
    return std::find(detected.begin(), detected.end(), t) != detected.end();
  });
}

// Whether anything (even a dangling symbolic link) is at path.
bool somethingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status removePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Fail("remove " + path + ": " + fs::ErrnoText(errno));
  return Ok();
}

}  // namespace

Installer::Installer(std::string rootPathIn, std::string cwdPathIn,
                     std::vector<std::string> projectTypesIn,
                     const config::MapOfConfigInit* configsIn, std::shared_ptr<engine::Engine> vmIn)
    : rootPath(std::move(rootPathIn)),
      cwdPath(std::move(cwdPathIn)),
      projectTypes(std::move(projectTypesIn)),
      configs(configsIn),
      vm(std::move(vmIn)) {}

Installer NewInstaller(std::string rootPath, std::string cwdPath,
                       std::vector<std::string> projectTypes,
                       const config::MapOfConfigInit* configs, std::shared_ptr<engine::Engine> vm) {
  return Installer(std::move(rootPath), std::move(cwdPath), std::move(projectTypes), configs,
                   std::move(vm));
}

Result<std::vector<InstallResult>> Installer::InstallAll(std::stop_token ctx, bool dryRun) const {
  std::vector<InstallResult> results;
  if (!configs) return results;
  results.reserve(configs->size());
  for (const auto& [name, cfg] : *configs) results.push_back(installConfig(ctx, name, cfg, dryRun));
  return results;
}

InstallResult Installer::installConfig(std::stop_token ctx, const std::string& name,
                                       const config::ConfigInit& cfg, bool dryRun) const {
  InstallResult result;
  result.ConfigName = name;
  if (!applies(cfg.ProjectTypes, projectTypes)) {
    result.Action = kActionSkipped;
    return result;
  }

  const std::string& targetDir = cfg.RootOnly ? rootPath : cwdPath;
  result.FilePath = fs::Join(targetDir, name);

  // The current content is read before any alternative is deleted, so an
  // entry listing its own name still hands the old text to its generator.
  std::optional<std::string> existing;
  struct stat st {};
  if (::stat(result.FilePath.c_str(), &st) != 0) {
    result.Action = kActionCreated;
  } else if (auto text = fs::ReadFile(result.FilePath); text) {
    result.Action = kActionPatched;
    existing = std::move(*text);
  } else {
    result.Action = kActionReplaced;
  }

  for (const auto& other : cfg.OtherFileNameList) {
    std::string otherPath = fs::Join(targetDir, other);
    if (!somethingAt(otherPath)) continue;
    if (!dryRun) {
      if (auto st2 = removePath(otherPath); !st2) {
        result.Err = Error("failed to remove " + otherPath + ": " + st2.error().message());
        return result;
      }
    }
    result.DeletedFiles.push_back(std::move(otherPath));
  }

  if (cfg.DeleteOnly) {
    result.Action = result.DeletedFiles.empty() ? kActionSkipped : kActionDeleted;
    return result;
  }

  std::optional<std::string> existingPath;
  if (existing) existingPath = result.FilePath;
  auto content = generateContent(ctx, cfg, existing, existing, existingPath);
  if (!content) {
    result.Err = Wrap(content.error(), "failed to generate content");
    return result;
  }
  if (dryRun) return result;

  if (auto made = fs::MakeDirs(fs::Dir(result.FilePath), 0755); !made) {
    result.Err = Wrap(made.error(), "failed to create directory");
    return result;
  }
  // Written beside the target and renamed into place: an interrupted write
  // never leaves a user's file truncated. An existing file keeps its mode,
  // and a symbolic link keeps pointing at the file that gets the new text.
  fs::WriteOptions opts;
  opts.mode = 0644;
  opts.followSymlink = true;
  if (auto written = fs::WriteFileAtomic(result.FilePath, *content, opts); !written) {
    result.Err = Wrap(written.error(), "failed to write file");
  }
  return result;
}

nlohmann::ordered_json Installer::contextObject(
    const std::optional<std::string>& existingContent,
    const std::optional<std::string>& originalContent,
    const std::optional<std::string>& existingPath) const {
  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  c["projectTypes"] = projectTypes;
  c["rootPath"] = rootPath;
  c["cwdPath"] = cwdPath;
  c["isRoot"] = rootPath == cwdPath;
  if (existingContent) c["existingContent"] = *existingContent;
  if (originalContent) c["originalContent"] = *originalContent;
  if (existingPath) c["existingPath"] = *existingPath;
  return c;
}

Result<std::string> Installer::generateContent(
    std::stop_token, const config::ConfigInit& cfg,
    const std::optional<std::string>& existingContent,
    const std::optional<std::string>& originalContent,
    const std::optional<std::string>& existingPath) const {
  if (!cfg.Content) return Fail("content is not a script value");
  // The function runs in its own layer's engine; the context crosses as
  // data, so every layer sees an object of its own realm.
  return cfg.Content->Call(contextObject(existingContent, originalContent, existingPath));
}

}  // namespace quillmere::install

#include "install/installer.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/fs.hpp"

namespace quillmere::install {

namespace {

// Whether anything (even a dangling symbolic link) is at path, as the plan
// would leave it.
bool somethingAt(const std::string& path, const PlannedFiles* planned) {
  if (planned) {
    if (const auto* p = planned->find(path)) return p->has_value();
  }
  return fs::Exists(path);
}

// Whether removing `alt` would remove the file just written through
// `target` (a target that is a link to the alternative). An alternative that
// is itself a link goes: only the link is removed.
bool holdsWrittenFile(const std::string& alt, const std::string& target) {
  struct stat sa {
  }, sb{};
  if (::lstat(alt.c_str(), &sa) != 0 || S_ISLNK(sa.st_mode)) return false;
  return ::stat(target.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status removePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Fail("remove " + path + ": " + fs::ErrnoText(errno));
  return Ok();
}

}  // namespace

const std::optional<std::string>* PlannedFiles::find(const std::string& path) const {
  auto it = content.find(path);
  return it == content.end() ? nullptr : &it->second;
}

void PlannedFiles::set(const std::string& path, std::optional<std::string> text) {
  auto [it, added] = content.insert_or_assign(path, std::move(text));
  if (added) order.push_back(path);
}

Status CheckFileName(const std::string& name) {
  if (name.empty()) return Fail("invalid file name \"\": empty");
  if (fs::IsAbs(name)) return Fail("invalid file name \"" + name + "\": must be relative");
  if (!fs::IsCleanRelative(name) || name.back() == '/') {
    return Fail("invalid file name \"" + name +
                "\": no empty, \".\" or \"..\" path segments allowed");
  }
  return Ok();
}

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

Result<std::vector<InstallResult>> Installer::InstallAll(std::stop_token ctx, bool dryRun,
                                                         PlannedFiles* planned) const {
  std::vector<InstallResult> results;
  if (!configs) return results;
  results.reserve(configs->size());
  for (const auto& [name, cfg] : *configs)
    results.push_back(installConfig(ctx, name, cfg, dryRun, planned));
  return results;
}

InstallResult Installer::installConfig(std::stop_token, const std::string& name,
                                       const config::ConfigInit& cfg, bool dryRun,
                                       PlannedFiles* planned) const {
  if (!dryRun) planned = nullptr;
  InstallResult result;
  result.ConfigName = name;
  if (!config::AppliesTo(cfg.ProjectTypes, projectTypes)) {
    result.Action = kActionSkipped;
    return result;
  }
  // Names come from configuration scripts; one that climbs out of the
  // target directory would write or delete anywhere.
  if (auto ok = CheckFileName(name); !ok) {
    result.Action = kActionSkipped;
    result.Err = ok.error();
    return result;
  }
  for (const auto& other : cfg.OtherFileNameList) {
    if (auto ok = CheckFileName(other); !ok) {
      result.Action = kActionSkipped;
      result.Err = Wrap(ok.error(), "invalid alternative of " + name);
      return result;
    }
  }

  const std::string& targetDir = cfg.RootOnly ? rootPath : cwdPath;
  result.FilePath = fs::Join(targetDir, name);

  std::optional<std::string> existing;
  const std::optional<std::string>* plannedTarget =
      planned ? planned->find(result.FilePath) : nullptr;
  struct stat st {};
  if (plannedTarget) {
    result.Action = plannedTarget->has_value() ? kActionPatched : kActionCreated;
    existing = *plannedTarget;
  } else if (::stat(result.FilePath.c_str(), &st) != 0) {
    result.Action = kActionCreated;
  } else if (auto text = fs::ReadFile(result.FilePath); text) {
    result.Action = kActionPatched;
    existing = std::move(*text);
  } else {
    result.Action = kActionReplaced;
  }

  std::vector<std::string> alternatives;
  for (const auto& other : cfg.OtherFileNameList) {
    std::string otherPath = fs::Join(targetDir, other);
    // The target itself is rewritten, never deleted: deleting it first lost
    // the user's file whenever the generator or the write then failed.
    if (!cfg.DeleteOnly && otherPath == result.FilePath) continue;
    if (somethingAt(otherPath, planned)) alternatives.push_back(std::move(otherPath));
  }

  std::optional<std::string> content;
  if (!cfg.DeleteOnly) {
    std::optional<std::string> existingPath;
    if (existing) existingPath = result.FilePath;
    auto generated = generateContent(cfg, existing, existing, existingPath);
    if (!generated) {
      result.Err = Wrap(generated.error(), "failed to generate content");
      return result;
    }
    content = std::move(*generated);
  }

  if (dryRun) {
    if (planned && content) planned->set(result.FilePath, *content);
    for (auto& path : alternatives) {
      if (planned) planned->set(path, std::nullopt);
      result.DeletedFiles.push_back(std::move(path));
    }
  } else if (content) {
    if (auto made = fs::MakeDirs(fs::Dir(result.FilePath), 0777); !made) {
      result.Err = Wrap(made.error(), "failed to create directory");
      return result;
    }
    // Written beside the target and renamed into place: a failed write
    // (a full disk) leaves the user's file as it was. An existing file keeps
    // its mode, and a symbolic link keeps pointing at the file that gets the
    // new text.
    if (auto written = fs::WriteFileAtomic(result.FilePath, *content); !written) {
      result.Err = Wrap(written.error(), "failed to write file");
      return result;
    }
  }
  if (!dryRun) {
    for (auto& path : alternatives) {
      if (content && holdsWrittenFile(path, result.FilePath)) continue;
      if (auto removed = removePath(path); !removed) {
        result.Err = Error("failed to remove " + path + ": " + removed.error().message());
        return result;
      }
      result.DeletedFiles.push_back(std::move(path));
    }
  }
  if (cfg.DeleteOnly) result.Action = result.DeletedFiles.empty() ? kActionSkipped : kActionDeleted;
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
    const config::ConfigInit& cfg, const std::optional<std::string>& existingContent,
    const std::optional<std::string>& originalContent,
    const std::optional<std::string>& existingPath) const {
  if (!cfg.Content) return Fail("content is not a script value");
  // The function runs in its own layer's engine; the context crosses as
  // data, so every layer sees an object of its own realm.
  return cfg.Content->Call(contextObject(existingContent, originalContent, existingPath));
}

}  // namespace quillmere::install

#include "cli/github_binary.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <unistd.h>

#include <map>
#include <vector>

#include "assets/binarypath.hpp"
#include "assets/detect.hpp"
#include "assets/digest.hpp"
#include "base/fs.hpp"
#include "binmanager/download.hpp"
#include "binmanager/extract.hpp"
#include "binmanager/hash.hpp"
#include "env/settings.hpp"
#include "github/client.hpp"

namespace quillmere::cli {

namespace {

// The pairs a pin file carries, in the order they are detected and printed.
constexpr std::array<std::pair<const char*, const char*>, 8> kPlatforms = {{
    {"darwin", "amd64"},
    {"darwin", "arm64"},
    {"linux", "amd64"},
    {"linux", "arm64"},
    {"windows", "amd64"},
    {"windows", "arm64"},
    {"freebsd", "amd64"},
    {"freebsd", "arm64"},
}};

// Progress lines go out one at a time so they interleave with the error
// stream in the order they happen.
template <typename... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, format, std::forward<Args>(args)...);
  std::fflush(stdout);
}

template <typename... Args>
void errOut(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, format, std::forward<Args>(args)...);
  std::fflush(stderr);
}

}  // namespace

Result<InspectedAsset> InspectAsset(const github::Asset& asset, const std::string& contentType,
                                    const std::string& hash,
                                    const std::optional<config::BinHashType>& hashType,
                                    const std::string& osType,
                                    const std::optional<std::string>& derivedPath) {
  InspectedAsset out{hash, hashType, derivedPath};
  bool archive = contentType == "tar.gz" || contentType == "tar.xz" || contentType == "zip";
  // A bare binary or gz with a digest has nothing more to tell.
  if (!archive && !hash.empty()) return out;

  std::string workDir = fs::Join(env::GetCachePath(), "tmp");
  binmanager::WorkingFiles working;  // removed if a signal stops us
  std::string file = TRY_WRAP(binmanager::downloadFile(asset.BrowserDownloadURL, workDir, &working),
                              "failed to download " + asset.Name);
  struct Remove {
    const std::string& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{file};

  if (hash.empty()) {
    // The release gave no digest: the pin gets the SHA-256 of what we got.
    out.Hash = TRY(binmanager::HashFileHex(file, "sha256"));
    out.HashType.reset();
  } else {
    TRY_WRAP(binmanager::verifyFileHash(file, hash, hashType.value_or("sha256")),
             asset.Name + " does not match the release's digest");
  }
  if (archive) {
    auto entries =
        TRY_WRAP(binmanager::listEntries(file, contentType), "failed to open " + asset.Name);
    out.BinaryPath =
        TRY(assets::ResolveBinaryPath(asset.Name, osType, derivedPath.value_or(""), entries));
  }
  return out;
}

Result<appstate::BinariesEntry> updateBinariesForApp(const std::string& appName,
                                                     const github::Release& release,
                                                     const std::string& configHash,
                                                     const appstate::BinariesEntry* previous,
                                                     const AssetInspector& inspect) {
  out("\nDetecting binaries:\n");
  appstate::BinariesEntry entry = previous ? *previous : appstate::BinariesEntry{};
  entry.ConfigHash = configHash;

  // One asset may serve several pairs (a universal build): inspect it once.
  std::map<std::string, Result<InspectedAsset>> inspected;
  int count = 0;
  for (const auto& [os, arch] : kPlatforms) {
    auto asset = assets::DetectBinary(release.Assets, os, arch);
    if (!asset) {
      errOut("  {}/{}: not pinned: {}\n", os, arch, asset.error().message());
      continue;
    }
    std::string contentType = assets::DetectContentType(asset->Name);
    auto derived = assets::DetectBinaryPath(appName, asset->Name, contentType, os);
    auto digest = assets::extractHashFromDigest(asset->Digest);
    if (!digest) {
      // A pin whose hash could never be verified is worse than none: the
      // pair keeps what it had.
      errOut("  {}/{}: not pinned: {}: {}\n", os, arch, asset->Name, digest.error().message());
      continue;
    }
    std::string key = asset->BrowserDownloadURL + "\n" + os;  // the path may differ by OS
    auto it = inspected.find(key);
    if (it == inspected.end()) {
      it = inspected
               .emplace(key,
                        inspect(*asset, contentType, digest->Hash, digest->HashType, os, derived))
               .first;
    }
    if (!it->second) {
      errOut("  {}/{}: not pinned: {}\n", os, arch, it->second.error().message());
      continue;
    }
    const InspectedAsset& got = *it->second;
    if (got.Hash.empty()) {
      errOut("  {}/{}: not pinned: {} has no digest\n", os, arch, asset->Name);
      continue;
    }
    config::BinaryOsArchInfo pin;
    pin.URL = asset->BrowserDownloadURL;
    pin.Hash = got.Hash;
    pin.HashType = got.HashType;
    pin.ContentType = contentType;
    pin.BinaryPath = got.BinaryPath;
    entry.Binaries[os][arch] = std::move(pin);
    out("  {}/{}: {} (contentType: {}, binaryPath: {})\n", os, arch, asset->Name, contentType,
        got.BinaryPath ? *got.BinaryPath : std::string("nil"));
    ++count;
  }
  if (count == 0) return Fail("no binaries were detected");
  out("Updated {} binaries\n", count);
  return entry;
}

namespace {

// How one app ended, for the closing summary.
struct AppOutcome {
  std::string name;
  std::string text;  // "updated to v1 (6 binaries)", "unchanged", "failed: ..."
  bool failed = false;
};

// The work for one app. Changes the state only when the app succeeded.
AppOutcome processApp(const std::string& appName, const github::Client& client, bool update,
                      const std::string& file, appstate::State& state, bool& saveFailed) {
  auto fail = [&](const std::string& why) { return AppOutcome{appName, "failed: " + why, true}; };
  // "<what>: <why>" on standard error, and `why` in the summary.
  auto report = [&](const std::string& what, const std::string& why) {
    errOut("{}: {}\n", what, why);
    return fail(why);
  };
  out("\n=== Processing {} ===\n", appName);
  const appstate::AppMetadata& current = state.Apps.at(appName);
  if (auto valid = appstate::Validate(appName, &current); !valid)
    return report("Skipping " + appName, valid.error().message());
  out("App: {} ({}/{})\n", appName, current.Owner, current.Repo);
  out("Current tag: {}\n", current.Tag);

  // The new tag lives here until the app has succeeded.
  appstate::AppMetadata meta = current;
  std::optional<github::Release> release;
  if (update) {
    out("Fetching latest release...\n");
    auto latest = client.GetLatestRelease(meta.Owner, meta.Repo);
    if (!latest) return report("Error fetching latest release", latest.error().message());
    // An empty tag would be saved and make the entry invalid from then on.
    if (latest->TagName.empty()) {
      errOut("Error fetching latest release: release has no tag name\n");
      return fail("latest release has no tag name");
    }
    if (latest->TagName == meta.Tag) {
      out("Latest release: {} (already up to date)\n", meta.Tag);
    } else {
      out("Latest release: {} (updating from {})\n", latest->TagName, meta.Tag);
      meta.Tag = latest->TagName;
    }
    release = std::move(*latest);
  }

  std::string hash = appstate::ComputeConfigHash(meta);
  auto existing = state.Binaries.find(appName);
  if (existing != state.Binaries.end() && existing->second.ConfigHash == hash) {
    out("Config unchanged (hash: {}), skipping binary detection\n", hash.substr(0, 8));
    return {appName, "unchanged (" + meta.Tag + ")", false};
  }

  if (!release) {
    out("Fetching release {}...\n", meta.Tag);
    auto fetched = client.GetRelease(meta.Owner, meta.Repo, meta.Tag);
    if (!fetched) return report("Error fetching release", fetched.error().message());
    release = std::move(*fetched);
  }

  auto entry = updateBinariesForApp(appName, *release, hash,
                                    existing == state.Binaries.end() ? nullptr : &existing->second);
  if (!entry) return report("Error updating binaries for " + appName, entry.error().message());
  int pinned = 0;
  for (const auto& [os, archs] : entry->Binaries) pinned += static_cast<int>(archs.size());

  // Only now do the tag, the hash and the pins go in, and together.
  appstate::State next = state;
  next.Apps[appName] = meta;
  next.Binaries[appName] = std::move(*entry);
  out("Saving {}...\n", file);
  if (auto saved = appstate::Save(file, next); !saved) {
    errOut("Error saving after {}: {}\n", appName, saved.error().message());
    saveFailed = true;
    return fail("saving " + file + ": " + saved.error().message());
  }
  state = std::move(next);
  return {appName, fmt::format("updated ({}, {} pins)", meta.Tag, pinned), false};
}

}  // namespace

int runGithubBinary(bool update, const std::string& file) {
  out("Loading {}...\n", file);
  auto loaded = appstate::Load(file);
  if (!loaded) {
    errOut("Error: {}\n", loaded.error().message());
    return 1;
  }
  appstate::State& state = *loaded;
  if (state.Apps.empty()) {
    errOut("Error: no apps found in {}\n", file);
    return 1;
  }
  auto client = github::NewClient();
  if (!client) {
    errOut("Error: {}\n", client.error().message());
    return 1;
  }

  std::vector<std::string> names;
  for (const auto& [name, meta] : state.Apps) names.push_back(name);
  std::vector<AppOutcome> outcomes;
  bool saveFailed = false;
  for (const auto& name : names) {
    outcomes.push_back(processApp(name, *client, update, file, state, saveFailed));
    if (saveFailed) return 1;
  }

  out("\n✓ Processed {} apps\n", state.Apps.size());
  out("✓ Configuration saved to {}\n", file);
  out("\nSummary:\n");
  int failed = 0;
  for (const auto& o : outcomes) {
    out("  {}: {}\n", o.name, o.text);
    failed += o.failed;
  }
  if (failed > 0) {
    errOut("Error: {} of {} apps failed; they keep their previous pins and are retried next run\n",
           failed, outcomes.size());
    return 1;
  }
  return 0;
}

}  // namespace quillmere::cli

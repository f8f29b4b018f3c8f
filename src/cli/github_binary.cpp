#include "cli/github_binary.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "detector/binarypath.hpp"
#include "detector/detect.hpp"
#include "detector/digest.hpp"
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

Status updateBinariesForApp(const std::string& appName, const github::Release& release,
                            const std::string& configHash, appstate::State& state) {
  out("\nDetecting binaries:\n");
  appstate::BinariesEntry& entry = state.Binaries[appName];
  entry.ConfigHash = configHash;

  int count = 0;
  for (const auto& [os, arch] : kPlatforms) {
    auto asset = detector::DetectBinary(release.Assets, os, arch);
    if (!asset) continue;
    std::string contentType = detector::DetectContentType(asset->Name);
    auto binaryPath = detector::DetectBinaryPath(appName, asset->Name, contentType, os);
    auto digest = detector::extractHashFromDigest(asset->Digest);
    if (!digest) {
      // A pin whose hash could never be verified is worse than none: the
      // pair keeps what it had.
      errOut("  {}/{}: skipping {}: {}\n", os, arch, asset->Name, digest.error().message());
      continue;
    }
    config::BinaryOsArchInfo pin;
    pin.URL = asset->BrowserDownloadURL;
    pin.Hash = digest->Hash;
    pin.HashType = digest->HashType;
    pin.ContentType = contentType;
    pin.BinaryPath = binaryPath;
    entry.Binaries[os][arch] = std::move(pin);
    out("  {}/{}: {} (contentType: {}, binaryPath: {})\n", os, arch, asset->Name, contentType,
        binaryPath ? *binaryPath : std::string("nil"));
    ++count;
  }
  if (count == 0) return Fail("no binaries were detected");
  out("Updated {} binaries\n", count);
  return Ok();
}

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

  github::Client client = github::NewClient();
  for (auto& [appName, app] : state.Apps) {
    out("\n=== Processing {} ===\n", appName);
    if (auto valid = appstate::Validate(appName, &app); !valid) {
      errOut("Skipping {}: {}\n", appName, valid.error().message());
      continue;
    }
    out("App: {} ({}/{})\n", appName, app.Owner, app.Repo);
    out("Current tag: {}\n", app.Tag);

    std::optional<github::Release> release;
    if (update) {
      out("Fetching latest release...\n");
      auto latest = client.GetLatestRelease(app.Owner, app.Repo);
      if (!latest) {
        errOut("Error fetching latest release: {}\n", latest.error().message());
        continue;
      }
      // An empty tag would be saved and make the entry invalid from then on.
      if (latest->TagName.empty()) {
        errOut("Error fetching latest release: release has no tag name\n");
        continue;
      }
      if (latest->TagName == app.Tag) {
        out("Latest release: {} (already up to date)\n", app.Tag);
      } else {
        out("Latest release: {} (updating from {})\n", latest->TagName, app.Tag);
        app.Tag = latest->TagName;
      }
      release = std::move(*latest);
    }

    std::string hash = appstate::ComputeConfigHash(app);
    auto existing = state.Binaries.find(appName);
    if (existing != state.Binaries.end() && existing->second.ConfigHash == hash) {
      out("Config unchanged (hash: {}), skipping binary detection\n", hash.substr(0, 8));
      continue;
    }

    if (!release) {
      out("Fetching release {}...\n", app.Tag);
      auto fetched = client.GetRelease(app.Owner, app.Repo, app.Tag);
      if (!fetched) {
        errOut("Error fetching release: {}\n", fetched.error().message());
        continue;
      }
      release = std::move(*fetched);
    }

    if (auto updated = updateBinariesForApp(appName, *release, hash, state); !updated) {
      errOut("Error updating binaries for {}: {}\n", appName, updated.error().message());
      continue;
    }

    out("Saving {}...\n", file);
    if (auto saved = appstate::Save(file, state); !saved) {
      errOut("Error saving after {}: {}\n", appName, saved.error().message());
      return 1;
    }
  }

  out("\n✓ Processed {} apps\n", state.Apps.size());
  out("✓ Configuration saved to {}\n", file);
  return 0;
}

}  // namespace quillmere::cli

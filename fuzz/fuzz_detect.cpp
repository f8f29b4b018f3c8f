// Release asset names: content type, version and binary path detection on
// arbitrary names never crash and stay consistent with the name, and the
// asset picked for a platform is one of the candidates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/binarypath.hpp"
#include "assets/detect.hpp"
#include "assets/patterns.hpp"
#include "base/strings.hpp"

using namespace quillmere;

static void fail(const char* what, const std::string& name, const std::string& got) {
  std::fprintf(stderr, "%s: name \"%s\" gave \"%s\"\n", what, name.c_str(), got.c_str());
  abort();
}

static void checkName(const std::string& name) {
  static const std::set<std::string> kTypes = {
      "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tar", "zip", "gz", "bz2", "xz", "zst", "binary"};
  std::string type = assets::DetectContentType(name);
  if (!kTypes.count(type)) fail("unknown content type", name, type);
  if (assets::DetectContentType(strings::ToUpper(name)) != type)
    fail("content type depends on letter case", name, type);

  std::string version = assets::extractVersion(name);
  if (!version.empty()) {
    if (name.find(version) == std::string::npos) fail("version not in the name", name, version);
    if (!(version[0] == 'v' || assets::isDigit(version[0])) ||
        version.find('.') == std::string::npos)
      fail("version does not look like one", name, version);
  }

  auto path = assets::DetectBinaryPath("app", name, type, "linux");
  if (path.has_value() == (type == "binary" || type == "gz"))
    fail("binary path presence disagrees with the content type", name, type);
  if (path && path->size() < 3) fail("binary path without the app name", name, *path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<assets::Asset> assets;
  for (const auto& line : strings::Split(text, '\n')) {
    checkName(std::string(line));
    assets::Asset a;
    a.Name = std::string(line);
    assets.push_back(std::move(a));
    if (assets.size() == 32) break;
  }
  for (const char* os : {"linux", "darwin", "windows"}) {
    for (const char* arch : {"amd64", "arm64"}) {
      auto picked = assets::DetectBinary(assets, os, arch);
      if (!picked) continue;
      bool found = false;
      for (const auto& a : assets) found = found || a.Name == picked->Name;
      if (!found) fail("picked an asset that was not offered", picked->Name, os);
      if (assets::IsChecksumFile(picked->Name)) fail("picked a checksum file", picked->Name, os);
    }
  }
  return 0;
}

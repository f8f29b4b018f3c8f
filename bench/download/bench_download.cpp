// bench_download URL SHA256 BINARY_PATH CACHE_DIR
// Resolves one pinned tar.gz app through the registry with an empty cache:
// download, digest check, extraction of one entry and the move into place.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binmanager/binmanager.hpp"
#include "binmanager/syslist.hpp"

using namespace quillmere;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SHA256 BINARY_PATH CACHE_DIR\n", argv[0]);
    return 2;
  }
  ::setenv("QUILLMERE_CACHE_DIR", argv[4], 1);
  config::BinaryOsArchInfo pin;
  pin.URL = argv[1];
  pin.Hash = argv[2];
  pin.ContentType = "tar.gz";
  pin.BinaryPath = argv[3];
  config::MapOfApps apps;
  auto& app = apps["tool"];
  app.Binary = config::AppConfigBinary{};
  app.Binary
      ->Binaries[std::string(binmanager::HostOsName())][std::string(binmanager::HostArchName())] =
      pin;
  auto path = binmanager::BinManager::New(&apps).GetBinaryPath("tool");
  if (!path) {
    std::fprintf(stderr, "Error: %s\n", path.error().message().c_str());
    return 1;
  }
  return 0;
}

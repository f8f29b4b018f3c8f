#pragma once
// Shared set-up for registry and download tests: a private cache directory,
// a local HTTP server and pins for the host platform.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binmanager/binmanager.hpp"
#include "binmanager/syslist.hpp"
#include "config/model.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace quillmere::binmanager::test {

inline config::BinaryOsArchInfo Pin(std::string url, std::string hash, std::string contentType,
                                    std::optional<std::string> binaryPath = std::nullopt,
                                    std::optional<std::string> hashType = std::nullopt) {
  config::BinaryOsArchInfo p;
  p.URL = std::move(url);
  p.Hash = std::move(hash);
  p.ContentType = std::move(contentType);
  p.BinaryPath = std::move(binaryPath);
  p.HashType = std::move(hashType);
  return p;
}

// A binary app pinned for the host platform only.
inline config::App HostBinaryApp(const config::BinaryOsArchInfo& pin, bool required = false) {
  config::App app;
  app.Required = required;
  app.Binary = config::AppConfigBinary{};
  app.Binary->HasBinaries = true;
  app.Binary->Binaries[std::string(HostOsName())][std::string(HostArchName())] = pin;
  return app;
}

// Names of the entries of a directory; empty when it does not exist.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

inline bool PathExists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

inline unsigned ModeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Hex digest of a file from a coreutils tool ("sha256sum", "b2sum -l 256").
inline std::string DigestOf(const std::string& tool, const std::string& file) {
  std::string out = testing::Sh(tool + " '" + file + "'");
  return out.substr(0, out.find(' '));
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("QUILLMERE_CACHE_DIR");
    if (old) oldCache_ = old;
    ::setenv("QUILLMERE_CACHE_DIR", cacheDir().c_str(), 1);
  }
  void TearDown() override {
    if (oldCache_)
      ::setenv("QUILLMERE_CACHE_DIR", oldCache_->c_str(), 1);
    else
      ::unsetenv("QUILLMERE_CACHE_DIR");
  }
  std::string cacheDir() const { return tmp.Sub("cache"); }
  std::string workDir() const { return cacheDir() + "/tmp"; }

  testing::TempDir tmp;
  testing::HttpServer server;

 private:
  std::optional<std::string> oldCache_;
};

}  // namespace quillmere::binmanager::test

#pragma once
// Fetching, verifying and placing pinned binaries.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/interrupt.hpp"

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::binmanager {

// The working files of one download, removed if the program is stopped by a
// signal before the download ends (see interrupt::Cleanup). Dropping the
// list forgets them.
class WorkingFiles {
 public:
  WorkingFiles();
  void Add(const std::string& path);

 private:
  struct Paths {
    std::mutex mu;
    std::vector<std::string> files;
  };
  std::shared_ptr<Paths> paths_;
  interrupt::Cleanup cleanup_;
};

// Downloads url into a new "download-*" file in destDir and checks its
// digest; a file that fails the check is removed. Returns the file's path.
[[nodiscard]] Result<std::string> downloadAndVerify(const std::string& url,
                                                    const std::string& expectedHash,
                                                    const std::string& hashType,
                                                    const std::string& destDir,
                                                    WorkingFiles* working = nullptr);

// GET url (redirects followed) into a new "download-*" file in destDir,
// with a progress bar on a terminal. Only status 200 is accepted. On any
// failure the file is removed.
// The file is added to `working` as soon as it exists.
[[nodiscard]] Result<std::string> downloadFile(const std::string& url, const std::string& destDir,
                                               WorkingFiles* working = nullptr);

// Compares the file's digest (lower-case hex) with expectedHash exactly.
[[nodiscard]] Status verifyFileHash(const std::string& filePath, const std::string& expectedHash,
                                    const std::string& hashType);

// BLAKE2b-256 hex of url + hash + contentType + binaryPath + os + arch; the
// name of the cached file. hashType is deliberately left out.
[[nodiscard]] Result<std::string> calculateConfigHash(const config::BinaryOsArchInfo& info,
                                                      const std::string& osType,
                                                      const std::string& archType);

// Puts src at dst with mode 0755. The file appears at dst whole and already
// executable: an existing file there is replaced by the rename itself.
[[nodiscard]] Status moveFile(const std::string& src, const std::string& dst);

// Working files older than this are left over from a download that was
// killed; the next download removes them.
inline constexpr std::chrono::seconds kStaleWorkingFileAge{3600};

// A new empty file "<dir>/<prefix>XXXXXX" with a unique random suffix.
struct NewTemp {
  std::string path;
  int fd = -1;
};
[[nodiscard]] Result<NewTemp> createTempFile(const std::string& dir, const std::string& prefix);

}  // namespace quillmere::binmanager

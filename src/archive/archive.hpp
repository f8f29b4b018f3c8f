#pragma once
// A streaming archive reader: the only code that talks to libarchive. An
// archive is read entry by entry from an open file; only the entry the
// caller asks for is decoded to its destination.
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

// libarchive's handle, kept opaque here.
struct archive;

namespace quillmere::archive {

enum class Kind {
  TarGz,  // tar inside gzip
  TarXz,  // tar inside xz
  Zip,    // zip, walked in central-directory order
  Gzip,   // one gzip stream (members concatenated) holding a single file
};

enum class EntryType { Regular, Directory, Symlink, Hardlink, Other };

struct Entry {
  std::string name;
  EntryType type = EntryType::Other;
  unsigned perm = 0;  // permission bits as stored (zip entries made on Windows have none)
};

// Checks the compression layer's magic bytes at the start of the file:
// "gzip: invalid header" or "xz: invalid header" when they are wrong. Zip
// has no such layer and always passes. Reads with pread; the offset of fd
// is left alone.
[[nodiscard]] Status CheckCompression(int fd, Kind kind);

class Reader {
 public:
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts reading the archive from fd (not owned; the caller closes it
  // after the reader). Fails when the container cannot be recognised or
  // its compression is not the expected one.
  [[nodiscard]] static Result<std::unique_ptr<Reader>> Open(int fd, Kind kind);

  // The next entry's header; nullopt at the end of the archive.
  [[nodiscard]] Result<std::optional<Entry>> Next();

  // Writes the current entry's contents to outFd. Returns the byte count.
  [[nodiscard]] Result<int64_t> CopyTo(int outFd);

  // Releases the decoder; a failure is only worth a warning.
  [[nodiscard]] Status Close();

 private:
  Reader() = default;
  ::archive* a_ = nullptr;
};

}  // namespace quillmere::archive

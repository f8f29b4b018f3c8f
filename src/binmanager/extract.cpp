#include "binmanager/extract.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <memory>

#include "archive/archive.hpp"
#include "base/fs.hpp"
#include "binmanager/download.hpp"
#include "logger/logger.hpp"

namespace quillmere::binmanager {

namespace {

const logger::Logger& lg() { return logger::Binmanager(); }

// Closes a descriptor on every way out, with a warning when that fails.
struct FdCloser {
  int fd = -1;
  const char* warning;
  std::string path;  // logged when not empty
  ~FdCloser() {
    if (fd < 0) return;
    if (::close(fd) != 0) {
      int err = errno;
      if (path.empty()) {
        lg().Warn(warning, {{"error", fs::ErrnoText(err)}});
      } else {
        lg().Warn(warning, {{"path", path}, {"error", fs::ErrnoText(err)}});
      }
    }
  }
};

// Closes an archive reader on every way out; a failure is logged when
// there is a warning to log it with.
struct ReaderCloser {
  archive::Reader& r;
  const char* warning = nullptr;
  ~ReaderCloser() {
    auto st = r.Close();
    if (!st && warning) lg().Warn(warning, {{"error", st.error().message()}});
  }
};

Result<int> openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + fs::ErrnoText(errno));
  return fd;
}

// Copies the reader's current entry into a new "extracted-*" file.
Result<std::string> copyEntry(archive::Reader& reader, const std::string& destDir,
                              const char* copyPhrase) {
  NewTemp tmp = TRY_WRAP(createTempFile(destDir, "extracted-"), "failed to create temp file");
  FdCloser closer{tmp.fd, "failed to close temp file", tmp.path};
  auto copied = reader.CopyTo(tmp.fd);
  if (!copied) {
    ::unlink(tmp.path.c_str());
    return FailWrap(copied.error(), copyPhrase);
  }
  return tmp.path;
}

struct TarFlavour {
  archive::Kind kind;
  const char* label;    // "tar.gz"
  const char* decoder;  // "gzip"
};
constexpr TarFlavour kTarGz{archive::Kind::TarGz, "tar.gz", "gzip"};
constexpr TarFlavour kTarXz{archive::Kind::TarXz, "tar.xz", "xz"};

// Opens the archive at path and hands each entry to `visit` until it returns
// true (it took the entry) or the archive ends. Returns whether one was taken.
template <typename Visit>
Result<bool> walkTar(const TarFlavour& f, const std::string& path, Visit visit) {
  std::string label = f.label;
  int fd = TRY_WRAP(openRead(path), "failed to open " + label + " file");
  FdCloser fileCloser{fd,
                      f.kind == archive::Kind::TarGz ? "failed to close tar.gz file"
                                                     : "failed to close tar.xz file",
                      ""};

  std::string readerPhrase = std::string("failed to create ") + f.decoder + " reader";
  TRY_WRAP(archive::CheckCompression(fd, f.kind), readerPhrase);
  auto opened = archive::Reader::Open(fd, f.kind);
  if (!opened) {
    return FailWrap(opened.error(), opened.error().Is(ErrorKind::InvalidArgument)
                                        ? readerPhrase
                                        : "failed to read tar header");
  }
  std::unique_ptr<archive::Reader> reader = std::move(*opened);
  ReaderCloser readerCloser{
      *reader, f.kind == archive::Kind::TarGz ? "failed to close gzip reader" : nullptr};

  for (size_t index = 0;; ++index) {
    auto entry = TRY_WRAP(reader->Next(), "failed to read tar header");
    if (!entry) return false;
    if (TRY(visit(*reader, *entry, index))) return true;
  }
}

Result<std::string> extractTar(const TarFlavour& f, const std::string& path,
                               const std::string& binaryPath, const std::string& destDir) {
  std::string label = f.label;
  if (binaryPath.empty()) return Fail("binaryPath is required for " + label + " archives");
  std::string dst;
  std::string taken;
  // The exact path is taken as soon as it is seen; otherwise the best
  // lenient candidate is remembered and fetched by a second pass, since a
  // tar stream cannot go back.
  int bestRank = -1;
  size_t bestIndex = 0;
  auto first = [&](archive::Reader& r, const archive::Entry& e, size_t index) -> Result<bool> {
    // Only regular files: a link would make us copy a name, not the program.
    if (e.type != archive::EntryType::Regular) return false;
    int rank = matchRank(e.name, binaryPath);
    if (rank < 0) return false;
    if (rank == 0) {
      dst = TRY(copyEntry(r, destDir, "failed to extract file from tar"));
      taken = e.name;
      return true;
    }
    if (bestRank < 0 || rank < bestRank) {
      bestRank = rank;
      bestIndex = index;
    }
    return false;
  };
  bool found = TRY(walkTar(f, path, first));
  if (!found && bestRank > 0) {
    auto second = [&](archive::Reader& r, const archive::Entry& e, size_t index) -> Result<bool> {
      if (index != bestIndex) return false;
      dst = TRY(copyEntry(r, destDir, "failed to extract file from tar"));
      taken = e.name;
      return true;
    };
    found = TRY(walkTar(f, path, second));
  }
  if (!found) return Fail("file '" + binaryPath + "' not found in " + label + " archive");
  lg().Debug(std::string("file extracted from ") + label,
             {{"archive", path}, {"file", taken}, {"dst", dst}});
  return dst;
}

}  // namespace

Result<std::vector<archive::Entry>> listEntries(const std::string& archivePath,
                                                const std::string& contentType) {
  std::vector<archive::Entry> out;
  auto keep = [&](archive::Reader&, const archive::Entry& e, size_t) -> Result<bool> {
    if (e.type == archive::EntryType::Regular) out.push_back(e);
    return false;
  };
  if (contentType == "tar.gz") {
    TRY(walkTar(kTarGz, archivePath, keep));
  } else if (contentType == "tar.xz") {
    TRY(walkTar(kTarXz, archivePath, keep));
  } else if (contentType == "zip") {
    int fd = TRY_WRAP(openRead(archivePath), "failed to open zip file");
    FdCloser fileCloser{fd, "failed to close zip reader", ""};
    auto reader =
        TRY_WRAP(archive::Reader::Open(fd, archive::Kind::Zip), "failed to open zip file");
    ReaderCloser readerCloser{*reader};
    while (true) {
      auto entry = TRY_WRAP(reader->Next(), "failed to open zip file");
      if (!entry) break;
      if (entry->type == archive::EntryType::Regular) out.push_back(std::move(*entry));
    }
  } else {
    return Fail("content type " + contentType + " has no entries to list");
  }
  return out;
}

Result<std::string> extractBinaryFile(const std::string& srcPath, const std::string& destDir) {
  NewTemp tmp = TRY_WRAP(createTempFile(destDir, "binary-"), "failed to create temp file");
  if (::close(tmp.fd) != 0)
    lg().Warn("failed to close temp file", {{"path", tmp.path}, {"error", fs::ErrnoText(errno)}});

  auto src = openRead(srcPath);
  if (!src) {
    ::unlink(tmp.path.c_str());
    return FailWrap(src.error(), "failed to open source file");
  }
  FdCloser srcCloser{*src, "failed to close source file", ""};
  int out = ::open(tmp.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::unlink(tmp.path.c_str());
    return Fail("failed to create destination file: open " + tmp.path + ": " + fs::ErrnoText(err));
  }
  FdCloser outCloser{out, "failed to close destination file", ""};

  fs::FdWriter writer(out, tmp.path);
  Status copied = fs::ReadPieces(*src, srcPath, -1, [&](std::string_view b) { writer.write(b); });
  if (copied) copied = writer.Finish();
  if (!copied) {
    ::unlink(tmp.path.c_str());
    return FailWrap(copied.error(), "failed to copy file");
  }
  lg().Debug("binary file copied", {{"dst", tmp.path}});
  return tmp.path;
}

namespace {

Result<std::string> extractGz(const std::string& gzPath, const std::string& destDir) {
  int fd = TRY_WRAP(openRead(gzPath), "failed to open gz file");
  FdCloser fileCloser{fd, "failed to close gz file", ""};
  TRY_WRAP(archive::CheckCompression(fd, archive::Kind::Gzip), "failed to create gzip reader");
  auto reader =
      TRY_WRAP(archive::Reader::Open(fd, archive::Kind::Gzip), "failed to create gzip reader");
  ReaderCloser readerCloser{*reader, "failed to close gzip reader"};
  // The raw format presents the whole decompressed stream as one entry.
  auto entry = TRY_WRAP(reader->Next(), "failed to extract gz");
  if (!entry) return Fail("failed to extract gz: EOF");
  std::string dst = TRY(copyEntry(*reader, destDir, "failed to extract gz"));
  lg().Debug("gz extracted", {{"dst", dst}});
  return dst;
}

// Copies the zip entry at `wanted` (in central-directory order).
Result<std::string> extractZipEntry(const std::string& zipPath, size_t wanted,
                                    const std::string& destDir) {
  int fd = TRY_WRAP(openRead(zipPath), "failed to open zip file");
  FdCloser fileCloser{fd, "failed to close zip reader", ""};
  auto reader = TRY_WRAP(archive::Reader::Open(fd, archive::Kind::Zip), "failed to open zip file");
  ReaderCloser readerCloser{*reader};
  for (size_t index = 0;; ++index) {
    auto entry = TRY_WRAP(reader->Next(), "failed to open zip file");
    if (!entry) return Fail("failed to open zip file: entry vanished on the second pass");
    if (index != wanted) continue;
    std::string dst = TRY(copyEntry(*reader, destDir, "failed to extract file from zip"));
    lg().Debug("file extracted from zip",
               {{"archive", zipPath}, {"file", entry->name}, {"dst", dst}});
    return dst;
  }
}

Result<std::string> extractZip(const std::string& zipPath, const std::string& binaryPath,
                               const std::string& destDir) {
  if (binaryPath.empty()) return Fail("binaryPath is required for zip archives");
  int fd = TRY_WRAP(openRead(zipPath), "failed to open zip file");
  FdCloser fileCloser{fd, "failed to close zip reader", ""};
  auto reader = TRY_WRAP(archive::Reader::Open(fd, archive::Kind::Zip), "failed to open zip file");
  ReaderCloser readerCloser{*reader, "failed to close zip reader"};

  // Zip entries come from the central directory, so a look at every name
  // is cheap; the best match is then read by a second pass.
  int bestRank = -1;
  size_t bestIndex = 0;
  for (size_t index = 0;; ++index) {
    // The central directory is read with the first header.
    auto entry = TRY_WRAP(reader->Next(), "failed to open zip file");
    if (!entry) break;
    if (entry->type != archive::EntryType::Regular) continue;
    int rank = matchRank(entry->name, binaryPath);
    if (rank < 0) continue;
    if (rank == 0) {
      std::string dst = TRY(copyEntry(*reader, destDir, "failed to extract file from zip"));
      lg().Debug("file extracted from zip",
                 {{"archive", zipPath}, {"file", entry->name}, {"dst", dst}});
      return dst;
    }
    if (bestRank < 0 || rank < bestRank) {
      bestRank = rank;
      bestIndex = index;
    }
  }
  if (bestRank < 0) return Fail("file '" + binaryPath + "' not found in zip archive");
  return extractZipEntry(zipPath, bestIndex, destDir);
}

}  // namespace

Result<std::string> extractBinary(const std::string& archivePath, const std::string& contentType,
                                  const std::string& binaryPath, const std::string& destDir) {
  if (contentType == "binary") return extractBinaryFile(archivePath, destDir);
  if (contentType == "gz") return extractGz(archivePath, destDir);
  if (contentType == "tar.gz") return extractTar(kTarGz, archivePath, binaryPath, destDir);
  if (contentType == "tar.xz") return extractTar(kTarXz, archivePath, binaryPath, destDir);
  if (contentType == "zip") return extractZip(archivePath, binaryPath, destDir);
  return Fail("unsupported content type: " + contentType);
}

}  // namespace quillmere::binmanager

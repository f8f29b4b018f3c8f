/*
 * Brings a pinned binary from its URL into the cache: stream to a temporary file, check the
 * digest, unpack, then rename into place. BinManager::download drives these steps and takes no
 * lock itself; its callers do that. Until the final rename everything happens in a working
 * directory, so a failed download or check does not touch the cache path. The paths of the working
 * files are collected in a WorkingFiles list, which a stop on a signal uses to remove them, while
 * ordinary errors remove them on the way out.
 */
#include "binmanager/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <memory>
#include <mutex>
#include <vector>

#include "base/interrupt.hpp"

#include "base/fs.hpp"
#include "binmanager/binmanager.hpp"
#include "binmanager/extract.hpp"
#include "binmanager/hash.hpp"
#include "binmanager/progress.hpp"
#include "env/cache_dir.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "net/http.hpp"

namespace quillmere::binmanager {

namespace {

const logger::Logger& lg() { return logger::Binmanager(); }

// For paths where an error is already being reported; a failed unlink is ignored so it does not
// hide that error.
void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

// The callback keeps its own shared reference to the list, so it does not depend on where this
// object lives. paths_ has to stay declared before cleanup_, because the lambda copies it during
// construction.
WorkingFiles::WorkingFiles()
    : paths_(std::make_shared<Paths>()), cleanup_([p = paths_] {
        std::lock_guard lk(p->mu);
        for (const auto& f : p->files) ::unlink(f.c_str());
      }) {}

void WorkingFiles::Add(const std::string& path) {
  std::lock_guard lk(paths_->mu);
  paths_->files.push_back(path);
}

Result<NewTemp> createTempFile(const std::string& dir, const std::string& prefix) {
  std::string tmpl = fs::Join(dir, prefix + "XXXXXX");
  // mkostemp writes the random suffix into its argument, so it needs a writable, NUL-terminated
  // copy. The caller owns the returned descriptor and must close it.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return Fail("open " + tmpl + ": " + fs::ErrnoText(errno));
  return NewTemp{std::string(buf.data()), fd};
}

Status BinManager::download(const std::string& name, const OsType& osType,
                            const ArchType& archType) const {
  auto info = TRY(getBinaryInfo(name, osType, archType));
  // An empty hashType reads as absent, as it does in the configuration's JSON.
  std::string hashType = info.HashType && !info.HashType->empty() ? *info.HashType : "sha256";
  lg().Debug("downloading binary",
             {{"name", name}, {"os", osType}, {"arch", archType}, {"url", info.URL}});
  std::string cachePath = TRY(getBinaryPath(name, osType, archType));

  std::string workDir = fs::Join(env::GetCachePath(), "tmp");
  TRY_WRAP(fs::MakeDirs(workDir, 0755), "failed to create temp directory");
  // The age limit of 3600 seconds spares the recent files of other downloads that share this
  // directory.
  env::RemoveStaleFiles(workDir, kStaleWorkingFileAge);

  // Declared before removeDownload and so destroyed after it: the downloaded file stays on the
  // list until it has been unlinked.
  WorkingFiles working;
  std::string downloaded =
      TRY_WRAP(downloadAndVerify(info.URL, info.Hash, hashType, workDir, &working),
               "failed to download and verify");
  // The download is only a working copy: it goes on every way out.
  struct RemoveDownload {
    const std::string& path;
    ~RemoveDownload() {
      // A file that is already gone is fine, since removal was the goal; other failures are logged
      // and do not change the result.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        lg().Warn("failed to remove downloaded file",
                  {{"path", path}, {"error", fs::ErrnoText(errno)}});
      }
    }
  } removeDownload{downloaded};

  std::string extracted =
      TRY_WRAP(extractBinary(downloaded, info.ContentType, info.BinaryPath.value_or(""), workDir),
               "failed to extract binary");
  // Once moveFile has renamed the file, this path no longer exists and the entry has no effect on
  // the cached copy.
  working.Add(extracted);
  auto moved = moveFile(extracted, cachePath);
  if (!moved) {
    // Nothing would ever reuse the unpacked copy; keep the working directory clean.
    removeQuietly(extracted);
    return FailWrap(moved.error(), "failed to move binary to cache");
  }
  lg().Debug("binary installed successfully", {{"name", name}, {"path", cachePath}});
  return Ok();
}

Result<std::string> downloadAndVerify(const std::string& url, const std::string& expectedHash,
                                      const std::string& hashType, const std::string& destDir,
                                      WorkingFiles* working) {
  // The digest is computed by reading the file back from disk, so it covers what was written, not
  // just what was received.
  std::string path = TRY(downloadFile(url, destDir, working));
  auto verified = verifyFileHash(path, expectedHash, hashType);
  if (!verified) {
    removeQuietly(path);
    return FailWrap(verified.error(), "hash verification failed");
  }
  lg().Debug("file hash verified", {{"path", path}});
  return path;
}

Result<std::string> downloadFile(const std::string& url, const std::string& destDir,
                                 WorkingFiles* working) {
  lg().Debug("downloading file", {{"url", url}});
  TRY_WRAP(fs::MakeDirs(destDir, 0755), "failed to create temp directory");
  NewTemp tmp = TRY_WRAP(createTempFile(destDir, "download-"), "failed to create temporary file");
  // A stop on a signal removes the file: through the caller's list, or
  // through our own until the file is handed over.
  std::optional<WorkingFiles> own;
  // From here on `working` is non-null. A list of our own is dropped on return, and the file then
  // belongs to the caller.
  if (!working) working = &own.emplace();
  working->Add(tmp.path);

  std::optional<ProgressBar> bar;
  std::optional<int64_t> declared;
  std::string badStatus;
  bool bodyStarted = false;
  int64_t written = 0;
  net::Callbacks cb;
  // The status is judged before a body byte is stored. badStatus carries a refusal past net::Get,
  // and the bar is created here so that a refused response shows none.
  cb.onResponse = [&](const net::Response& r) {
    if (r.status != 200) {
      badStatus = r.StatusText();
      return false;
    }
    bodyStarted = true;
    declared = r.contentLength;
    bar.emplace(r.contentLength, "downloading");
    return true;
  };
  cb.onBody = [&](std::string_view chunk) -> Status {
    // Checked before writing, so the file does not outgrow the declared length. With 1000 bytes
    // declared and 900 written, a chunk of 100 passes and one of 101 fails.
    if (declared && written + static_cast<int64_t>(chunk.size()) > *declared) {
      return Fail("body longer than the declared " + std::to_string(*declared) + " bytes");
    }
    TRY(fs::WriteAll(tmp.fd, chunk, tmp.path));
    written += static_cast<int64_t>(chunk.size());
    // The bar can be used without a test because onResponse creates it when it accepts the
    // response; onProgress below does test, as it may not rely on that.
    bar->Update(written);
    return Ok();
  };
  cb.onProgress = [&](int64_t received, std::optional<int64_t>) {
    if (bar) bar->Update(received);
  };

  // Each way out after this point runs finish exactly once, directly or through fail, so the
  // descriptor is not closed twice.
  auto finish = [&] {
    if (bar) bar->Clear();
    if (::close(tmp.fd) != 0)
      lg().Warn("failed to close temp file", {{"path", tmp.path}, {"error", fs::ErrnoText(errno)}});
  };
  auto fail = [&](Error e) {
    finish();
    removeQuietly(tmp.path);
    return Fail(std::move(e));
  };

  // A server that stops sending must not hang the command for good.
  net::Request req(url);
  req.stallTimeout = std::chrono::seconds(env::GetDownloadStallTimeout());
  req.maxBodyBytes = env::GetMaxDownloadSize();
  req.stop = interrupt::Token();
  auto resp = net::Get(req, cb);
  // bodyStarted picks the wording: an error after the response was accepted reads as a write
  // failure, an earlier one as a download failure.
  if (!resp)
    return fail(
        Wrap(resp.error(), bodyStarted ? "failed to write file" : "failed to download file"));
  if (!badStatus.empty()) return fail(Error("bad status: " + badStatus));
  finish();
  lg().Debug("file downloaded", {{"path", tmp.path}, {"size", written}});
  return tmp.path;
}

Status verifyFileHash(const std::string& filePath, const std::string& expectedHash,
                      const std::string& hashType) {
  // The comparison below is case-sensitive: a digest pinned as "AB..." does not match a computed
  // "ab...".
  std::string actual = TRY(HashFileHex(filePath, hashType));
  if (actual != expectedHash)
    return Fail("hash mismatch: expected " + expectedHash + ", got " + actual);
  return Ok();
}

Result<std::string> calculateConfigHash(const config::BinaryOsArchInfo& info,
                                        const std::string& osType, const std::string& archType) {
  // The fields and their order determine the names of the cached files. Changing either moves the
  // binaries to new paths, and they are downloaded again. An absent BinaryPath adds nothing to the
  // hash.
  auto h = TRY(NewHasher("blake2b"));
  h->Update(info.URL);
  h->Update(info.Hash);
  h->Update(info.ContentType);
  if (info.BinaryPath) h->Update(*info.BinaryPath);
  h->Update(osType);
  h->Update(archType);
  return h->HexDigest();
}

// src and dst must be on the same filesystem, because rename cannot cross from one to another and
// there is no copy to fall back on.
Status moveFile(const std::string& src, const std::string& dst) {
  TRY_WRAP(fs::MakeDirs(fs::Dir(dst), 0755), "failed to create destination directory");
  // rename() replaces a file atomically, so a reader never finds the path
  // missing or half-written; only a directory in the way has to go first.
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory is left for rename to replace.
  // rmdir removes an empty directory; one with contents makes the move fail and stays untouched.
  if (::lstat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::rmdir(dst.c_str()) != 0)
      return Fail("failed to remove existing file: remove " + dst + ": " + fs::ErrnoText(errno));
  }
  // Executable before it appears, so nobody can start a file without the bit.
  if (::chmod(src.c_str(), 0755) != 0) {
    return Fail("failed to set executable permissions: chmod " + src + ": " + fs::ErrnoText(errno));
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    return Fail("failed to move file: rename " + src + " " + dst + ": " + fs::ErrnoText(errno));
  }
  lg().Debug("file moved and permissions set", {{"dst", dst}});
  return Ok();
}

}  // namespace quillmere::binmanager

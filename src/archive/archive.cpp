#include "archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/dynlib.hpp"
#include "base/fs.hpp"

namespace quillmere::archive {

namespace {

constexpr size_t kReadBlock = 1 << 20;

// libarchive is opened on first use: with its dependencies it would cost
// every start of the program, and most commands never unpack anything.
#define QM_ARCHIVE_FUNCTIONS(X)                                     \
  X(entry_filetype, archive_entry_filetype)                         \
  X(entry_hardlink, archive_entry_hardlink)                         \
  X(entry_pathname, archive_entry_pathname)                         \
  X(entry_pathname_utf8, archive_entry_pathname_utf8)               \
  X(entry_perm, archive_entry_perm)                                 \
  X(errno_of, archive_errno)                                        \
  X(error_string, archive_error_string)                             \
  X(filter_code, archive_filter_code)                               \
  X(read_close, archive_read_close)                                 \
  X(read_data_block, archive_read_data_block)                       \
  X(read_free, archive_read_free)                                   \
  X(read_new, archive_read_new)                                     \
  X(read_next_header, archive_read_next_header)                     \
  X(read_open_fd, archive_read_open_fd)                             \
  X(read_support_filter_gzip, archive_read_support_filter_gzip)     \
  X(read_support_filter_xz, archive_read_support_filter_xz)         \
  X(read_support_format_empty, archive_read_support_format_empty)   \
  X(read_support_format_gnutar, archive_read_support_format_gnutar) \
  X(read_support_format_raw, archive_read_support_format_raw)       \
  X(read_support_format_tar, archive_read_support_format_tar)       \
  X(read_support_format_zip_seekable, archive_read_support_format_zip_seekable)
QM_DYNLIB_API(ArchiveApi, QM_ARCHIVE_FUNCTIONS);

Result<const ArchiveApi*> loadArchive() {
  return dynlib::Load<ArchiveApi>({"libarchive.so.13", "libarchive.13.dylib", "libarchive.so"},
                                  "libarchive");
}

const ArchiveApi& la() { return **loadArchive(); }

std::string errorText(::archive* a) {
  const char* s = la().error_string(a);
  if (s && *s) return s;
  int e = la().errno_of(a);
  return e ? fs::ErrnoText(e) : std::string("unknown archive error");
}

}  // namespace

Status CheckCompression(int fd, Kind kind) {
  unsigned char head[6] = {0};
  ssize_t n = 0;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("read: " + fs::ErrnoText(errno));
  switch (kind) {
    case Kind::TarGz:
    case Kind::Gzip:
      // Magic bytes and the deflate method, the only one gzip defines.
      if (n < 3 || head[0] != 0x1f || head[1] != 0x8b || head[2] != 8) {
        return Fail(n == 0 ? "EOF" : "gzip: invalid header", ErrorKind::InvalidArgument);
      }
      return Ok();
    case Kind::TarXz: {
      static const unsigned char magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
      if (n < 6 || std::memcmp(head, magic, 6) != 0)
        return Fail(n == 0 ? "EOF" : "xz: invalid header", ErrorKind::InvalidArgument);
      return Ok();
    }
    case Kind::Zip:
      return Ok();
  }
  return Ok();
}

Reader::~Reader() {
  if (a_) la().read_free(a_);
}

Result<std::unique_ptr<Reader>> Reader::Open(int fd, Kind kind) {
  TRY(loadArchive());
  std::unique_ptr<Reader> r(new Reader());
  r->a_ = la().read_new();
  if (!r->a_) return Fail("cannot create archive reader");
  ::archive* a = r->a_;
  int wantFilter = ARCHIVE_FILTER_NONE;
  switch (kind) {
    case Kind::TarGz:
      la().read_support_filter_gzip(a);
      la().read_support_format_tar(a);
      la().read_support_format_gnutar(a);
      la().read_support_format_empty(a);
      wantFilter = ARCHIVE_FILTER_GZIP;
      break;
    case Kind::TarXz:
      la().read_support_filter_xz(a);
      la().read_support_format_tar(a);
      la().read_support_format_gnutar(a);
      la().read_support_format_empty(a);
      wantFilter = ARCHIVE_FILTER_XZ;
      break;
    case Kind::Zip:
      // The seekable reader walks the central directory, not the local headers.
      la().read_support_format_zip_seekable(a);
      break;
    case Kind::Gzip:
      la().read_support_filter_gzip(a);
      la().read_support_format_raw(a);
      wantFilter = ARCHIVE_FILTER_GZIP;
      break;
  }
  if (la().read_open_fd(a, fd, kReadBlock) != ARCHIVE_OK) return Fail(errorText(a));
  // Without the expected filter libarchive would read the bytes as they are.
  if (wantFilter != ARCHIVE_FILTER_NONE && la().filter_code(a, 0) != wantFilter) {
    return Fail(kind == Kind::TarXz ? "xz: invalid header" : "gzip: invalid header",
                ErrorKind::InvalidArgument);
  }
  return r;
}

Result<std::optional<Entry>> Reader::Next() {
  struct archive_entry* e = nullptr;
  int rc = la().read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc < ARCHIVE_WARN) return Fail(errorText(a_));
  Entry out;
  const char* name = la().entry_pathname(e);
  if (!name) name = la().entry_pathname_utf8(e);
  out.name = name ? name : "";
  out.perm = static_cast<unsigned>(la().entry_perm(e));
  switch (la().entry_filetype(e)) {
    case AE_IFREG:
      // A hard link is stored as a regular header naming another entry.
      out.type = la().entry_hardlink(e) ? EntryType::Hardlink : EntryType::Regular;
      break;
    case AE_IFDIR:
      out.type = EntryType::Directory;
      break;
    case AE_IFLNK:
      out.type = EntryType::Symlink;
      break;
    default:
      out.type = la().entry_hardlink(e) ? EntryType::Hardlink : EntryType::Other;
      break;
  }
  return std::optional<Entry>(std::move(out));
}

Result<int64_t> Reader::CopyTo(int outFd) {
  int64_t pos = 0;
  while (true) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = la().read_data_block(a_, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return Fail(errorText(a_));
    if (offset > pos) {
      // A hole in a sparse entry: leave it unwritten, the final size fills it with zeros.
      if (::lseek(outFd, offset - pos, SEEK_CUR) < 0) return Fail("seek: " + fs::ErrnoText(errno));
      pos = offset;
    }
    TRY(fs::WriteAll(outFd, std::string_view(static_cast<const char*>(buf), size), "entry"));
    pos += static_cast<int64_t>(size);
  }
  if (::ftruncate(outFd, pos) != 0) return Fail("truncate: " + fs::ErrnoText(errno));
  return pos;
}

Status Reader::Close() {
  if (!a_) return Ok();
  int rc = la().read_close(a_);
  std::string why = rc == ARCHIVE_OK ? "" : errorText(a_);
  la().read_free(a_);
  a_ = nullptr;
  if (rc != ARCHIVE_OK) return Fail(why);
  return Ok();
}

}  // namespace quillmere::archive

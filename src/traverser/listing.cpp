#include "traverser/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.hpp"

namespace quillmere::traverser {

bool DirEntry::isDir() const { return type == DT_DIR; }

bool Listings::changed() const {
  return recalled != dirs.size() || !from || recalled != from->size();
}

Status ReadEntries(int dfd, const std::string& path, ListedDir& out) {
  constexpr size_t kBufferSize = 32 * 1024;
  thread_local std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  // Names are gathered first and viewed once the buffer holding them has
  // stopped growing.
  struct Raw {
    size_t at, len;
    unsigned char type;
  };
  std::vector<Raw> raw;
  out.names.clear();
  while (true) {
    ssize_t n = ::getdents64(dfd, buffer.get(), kBufferSize);
    if (n < 0) return Fail("readdirent " + path + ": " + fs::ErrnoText(errno));
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buffer.get() + off);
      off += de->d_reclen;
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = de->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(st.st_mode)   ? DT_DIR
                 : S_ISREG(st.st_mode) ? DT_REG
                 : S_ISLNK(st.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
      raw.push_back({out.names.size(), name.size(), type});
      out.names.insert(out.names.end(), name.begin(), name.end());
      out.names.push_back('\0');
    }
  }
  out.entries.clear();
  out.entries.reserve(raw.size());
  for (const auto& r : raw)
    out.entries.push_back({std::string_view(out.names.data() + r.at, r.len), r.type});
  std::sort(out.entries.begin(), out.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return Ok();
}

}  // namespace quillmere::traverser

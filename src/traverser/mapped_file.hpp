#pragma once
// A file mapped read-only and whole, for files that are replaced by a rename
// and never written in place (git's index).
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmere::traverser {

// A file mapped read-only, for git's index: git replaces its index by
// renaming a new file over it, never by writing into it, so a mapping stays
// whole while it is read, and a big index costs no copy.
class MappedFile {
 public:
  [[nodiscard]] static Result<std::shared_ptr<const MappedFile>> Open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace quillmere::traverser

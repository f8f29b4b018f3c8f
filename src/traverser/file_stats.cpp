#include "traverser/file_stats.hpp"

#include <algorithm>

namespace quillmere::traverser {

void FileStats::AddDir(std::string rel) {
  dirs_.push_back({std::move(rel), files_.size(), files_.size()});
}

void FileStats::Add(std::string_view name, const FileStat& st) {
  files_.push_back({names_.size(), name.size(), st});
  names_.append(name);
  dirs_.back().end = files_.size();
}

const FileStat* FileStats::Find(std::string_view dir, std::string_view name) const {
  if (dir.empty()) dir = ".";
  auto d = std::lower_bound(dirs_.begin(), dirs_.end(), dir,
                            [](const Dir& a, std::string_view k) { return a.rel < k; });
  if (d == dirs_.end() || d->rel != dir) return nullptr;
  auto nameOf = [this](const File& f) {
    return std::string_view(names_).substr(f.nameAt, f.nameLen);
  };
  auto first = files_.begin() + static_cast<std::ptrdiff_t>(d->begin);
  auto last = files_.begin() + static_cast<std::ptrdiff_t>(d->end);
  auto f = std::lower_bound(first, last, name,
                            [&](const File& a, std::string_view k) { return nameOf(a) < k; });
  if (f == last || nameOf(*f) != name) return nullptr;
  return &f->st;
}

}  // namespace quillmere::traverser

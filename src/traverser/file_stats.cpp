#include "traverser/file_stats.hpp"

#include <algorithm>

namespace quillmere::traverser {

void FileStats::AddDir(std::string rel, std::vector<Named> files) {
  dirs_.push_back({std::move(rel), std::move(files)});
}

void FileStats::Seal() {
  byRel_.clear();
  byRel_.reserve(dirs_.size());
  for (size_t i = 0; i < dirs_.size(); ++i) byRel_.emplace(dirs_[i].rel, i);
}

size_t FileStats::size() const {
  size_t n = 0;
  for (const auto& d : dirs_) n += d.files.size();
  return n;
}

const FileStat* FileStats::Find(std::string_view dir, std::string_view name) const {
  if (dir.empty()) dir = ".";
  auto at = byRel_.find(dir);
  if (at == byRel_.end()) return nullptr;
  const auto& files = dirs_[at->second].files;
  auto f = std::lower_bound(files.begin(), files.end(), name,
                            [](const Named& a, std::string_view k) { return a.name < k; });
  if (f == files.end() || f->name != name) return nullptr;
  return &f->st;
}

}  // namespace quillmere::traverser

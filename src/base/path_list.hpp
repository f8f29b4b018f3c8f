#pragma once
// A list of paths that copies none: all of a vector, or the entries of one
// at given positions. A run over many files hands its file list from the
// walk to hashing and recording this way instead of copying every path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

class PathsView {
 public:
  PathsView(const std::vector<std::string>& all)  // NOLINT: a vector is a view of itself
      : all_(&all), size_(all.size()) {}
  // all[index[0]], all[index[1]], …; both must outlive the view.
  PathsView(const std::vector<std::string>& all, const std::vector<uint32_t>& index)
      : all_(&all), index_(index.data()), size_(index.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string& operator[](size_t i) const { return index_ ? (*all_)[index_[i]] : (*all_)[i]; }

 private:
  const std::vector<std::string>* all_;
  const uint32_t* index_ = nullptr;
  size_t size_;
};

}  // namespace quillmere

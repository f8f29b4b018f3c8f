#pragma once
// What the planner produces and the executor runs.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::tooling {

// A task's files, shared once planned: copies of a task, a tool that matches
// every listed file, and a tool that matches some of them all point into one
// list instead of copying it. Null for tasks that take no files.
class FileList {
 public:
  using Files = std::vector<std::string>;
  FileList() = default;
  FileList(std::nullopt_t) {}  // NOLINT: reads like the optional it replaces
  FileList(Files files)        // NOLINT
      : all_(std::make_shared<const Files>(std::move(files))) {}
  FileList(std::optional<Files> files) {  // NOLINT
    if (files) all_ = std::make_shared<const Files>(std::move(*files));
  }
  explicit FileList(std::shared_ptr<const Files> shared) : all_(std::move(shared)) {}
  // The files of `shared` at the positions in `index`, in that order.
  FileList(std::shared_ptr<const Files> shared, std::vector<uint32_t> index)
      : all_(std::move(shared)),
        index_(std::make_shared<const std::vector<uint32_t>>(std::move(index))) {}

  explicit operator bool() const { return all_ != nullptr; }
  size_t size() const { return index_ ? index_->size() : all_ ? all_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const {
    return index_ ? (*all_)[(*index_)[i]] : (*all_)[i];
  }
  // The list this one points into, and whether it is all of it.
  const std::shared_ptr<const Files>& shared() const { return all_; }
  bool whole() const { return !index_; }
  // Where the i-th file sits in shared().
  size_t position(size_t i) const { return index_ ? (*index_)[i] : i; }
  // A copy of the files, for callers that need a vector.
  Files vec() const;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    iterator() = default;
    iterator(const FileList* list, size_t i) : list_(list), i_(i) {}
    reference operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const FileList* list_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  std::shared_ptr<const Files> all_;
  std::shared_ptr<const std::vector<uint32_t>> index_;  // null: all of all_
};

// One tool operation over one set of files.
struct Task {
  std::string ToolName;
  const config::Tool* Tool = nullptr;  // points into the loaded configuration
  config::OperationType Operation;
  config::ToolOperation OpConfig;
  // Absent for whole-project tasks (and per-project tasks planned without files).
  FileList Files;
  std::string ProjectPath;  // absolute; empty unless per-project
  // The exclude globs that applied (the operation's, then the
  // configuration's) and the files they took away from what the globs
  // matched; empty for tasks that take no files.
  std::vector<std::string> Exclude;
  FileList Excluded;

  size_t FileCount() const { return Files.size(); }
};

struct TaskGroup {
  int64_t Priority = 0;
  std::vector<Task> Tasks;
};

struct ExecutionPlan {
  std::vector<TaskGroup> Groups;
  // Distinct tool names of all tasks, sorted ascending.
  std::vector<std::string> GetToolNames() const;
};

// "tools not found: a, b\navailable tools: c, d"
Error ToolNotFoundError(const std::vector<std::string>& notFound,
                        const std::vector<std::string>& available);

}  // namespace quillmere::tooling

#pragma once
// What the planner produces and the executor runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::tooling {

// A task's files, shared once planned: copies of a task, and a plan whose
// tools all match every listed file, point at one list instead of copying
// it. Null for tasks that take no files.
class FileList {
 public:
  using Files = std::vector<std::string>;
  FileList() = default;
  FileList(std::nullopt_t) {}  // NOLINT: reads like the optional it replaces
  FileList(Files files)        // NOLINT
      : p_(std::make_shared<const Files>(std::move(files))) {}
  FileList(std::optional<Files> files) {  // NOLINT
    if (files) p_ = std::make_shared<const Files>(std::move(*files));
  }
  explicit FileList(std::shared_ptr<const Files> shared) : p_(std::move(shared)) {}

  explicit operator bool() const { return p_ != nullptr; }
  const Files& operator*() const { return *p_; }
  const Files* operator->() const { return p_.get(); }
  const std::shared_ptr<const Files>& shared() const { return p_; }

 private:
  std::shared_ptr<const Files> p_;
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

  size_t FileCount() const { return Files ? Files->size() : 0; }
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

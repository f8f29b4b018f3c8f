#pragma once
// What the planner produces and the executor runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::tooling {

// One tool operation over one set of files.
struct Task {
  std::string ToolName;
  const config::Tool* Tool = nullptr;  // points into the loaded configuration
  config::OperationType Operation;
  config::ToolOperation OpConfig;
  // Absent for whole-project tasks (and per-project tasks planned without files).
  std::optional<std::vector<std::string>> Files;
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

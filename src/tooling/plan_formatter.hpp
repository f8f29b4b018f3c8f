#pragma once
// Text for `--explain`: a summary, a detailed listing, or JSON.
#include <memory>
#include <string>

#include "tooling/types.hpp"

namespace quillmere::tooling {

class PlanFormatter {
 public:
  virtual ~PlanFormatter() = default;
  virtual std::string Format(const ExecutionPlan& plan, const std::string& rootPath,
                             const std::string& cwdPath, const std::string& operation) const = 0;
};

std::unique_ptr<PlanFormatter> NewSummaryFormatter();
std::unique_ptr<PlanFormatter> NewDetailedFormatter();
std::unique_ptr<PlanFormatter> NewJSONFormatter();

// The directory a task's processes run in, as the runner chooses it.
std::string getWorkingDirForTask(const Task& task, const std::string& rootPath,
                                 const std::string& cwdPath);
// The operation's command followed by its raw arguments.
std::string buildCommandTemplate(const Task& task);

}  // namespace quillmere::tooling

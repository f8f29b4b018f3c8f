#pragma once
// Turns the configured tools and the repository's files into an
// ExecutionPlan for one operation: applicability, glob matching, per-project
// tasks and priority groups. Runs no tool.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"
#include "project/types.hpp"
#include "timing/timing.hpp"
#include "tooling/types.hpp"
#include "traverser/walker.hpp"

namespace quillmere::tooling {

class Planner {
 public:
  Planner(std::string rootPath, std::string cwdPath, std::vector<std::string> detectedTypes,
          const config::MapOfTools& tools, config::MapOfProjectTypes projectTypesConfig);

  [[nodiscard]] Result<ExecutionPlan> Plan(std::stop_token ctx, const std::string& operation,
                                           const std::vector<std::string>& files,
                                           const std::vector<std::string>& selectedTools);

  // How the files below the working directory are listed; by default a
  // walk started when the plan needs it. A caller that started the walk
  // earlier hands over its outcome here.
  using ScanFunc = std::function<traverser::WalkResult(std::stop_token)>;
  void SetScan(ScanFunc scan) { scan_ = std::move(scan); }

  // Globs of files that no tool is given (the configuration's `exclude`),
  // on top of each operation's own excludes.
  void SetExclude(std::vector<std::string> globs) { exclude_ = std::move(globs); }
  // Tools left out of the plan after selection, whatever matched.
  void SetSkippedTools(std::vector<std::string> names) { skipped_ = std::move(names); }

  std::vector<std::string> GetDetectedProjectTypes() const;
  timing::Timings& GetTimings() { return *timings; }

  // The steps of Plan, exposed for tests.
  [[nodiscard]] Status initializeCache(std::stop_token ctx);
  // initializeCache for a plan over named files: the projects that hold
  // them are found by reading only the directories above them, and nothing
  // is listed. See initializeTargeted in planner_projects.cpp.
  [[nodiscard]] Status initializeTargeted(std::stop_token ctx,
                                          const std::vector<std::string>& files);
  std::vector<Task> collectTasks(const std::string& operation,
                                 const std::vector<std::string>& files);
  std::vector<std::string> findFilesByGlobs(const std::vector<std::string>& globs) const;
  [[nodiscard]] Result<std::vector<Task>> filterTasksBySelectedTools(
      std::vector<Task> tasks, const std::vector<std::string>& selectedTools) const;
  std::vector<Task> dropSkippedTools(std::vector<Task> tasks) const;
  std::vector<TaskGroup> groupByPriority(std::vector<Task> tasks) const;
  // The files by the project each belongs to (the deepest location above
  // it, else the root), in order of first appearance.
  std::vector<std::pair<std::string, FileList>> groupFilesByProject(
      const FileList& files, const std::vector<project::ProjectLocation>& locations) const;

 private:
  std::vector<project::ProjectLocation> locationsFor(const config::Tool& tool) const;
  void createPerProjectTasks(const Task& base, std::vector<Task>& out) const;
  void createPerProjectTasksWithFiles(const Task& base, const FileList& files,
                                      std::vector<Task>& out) const;

  std::string rootPath;
  std::string cwdPath;
  std::vector<std::string> detectedTypes;
  const config::MapOfTools& tools;
  config::MapOfProjectTypes projectTypesConfig;
  std::shared_ptr<const std::vector<std::string>> cachedFiles =
      std::make_shared<const std::vector<std::string>>();
  std::vector<project::ProjectLocation> cachedProjects;
  // Types that named files match themselves, beside those of cachedProjects.
  std::vector<std::string> namedTypes;
  bool cacheInitialized = false;
  std::unique_ptr<timing::Timings> timings;
  ScanFunc scan_;
  std::vector<std::string> exclude_;
  std::vector<std::string> skipped_;
};

}  // namespace quillmere::tooling

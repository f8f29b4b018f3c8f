/*
 * Renders an ExecutionPlan for display, as text or as JSON, without starting any tool. Both
 * formatters walk the plan's groups in order and take each task's directory from
 * getWorkingDirForTask. The plan does not store which tasks may overlap, so each formatter
 * recomputes that per priority group with detectParallelization, the variant that does not log.
 * Formatting changes neither the plan nor the formatter, so one formatter can be used again for
 * another plan.
 */
#include "tooling/plan_formatter.hpp"

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "env/settings.hpp"
#include "tooling/parallel.hpp"

namespace quillmere::tooling {

namespace {

// The single-task case comes first because one task also forms one group and would otherwise read
// "All 1 tasks". Three tasks in one group with a limit of 2 print both the "All 3 tasks" line and
// the worker limit; three tasks in two groups print only the group count.
std::string parallelizationInfo(size_t taskCount, size_t groupCount) {
  if (taskCount == 1) return "  Parallelization: Single task (sequential)\n";
  if (groupCount == 1) {
    std::string s = "  Parallelization: All " + std::to_string(taskCount) +
                    " tasks can run in parallel (no overlap)\n";
    int limit = env::GetMaxParallelWorkers();
    if (static_cast<size_t>(limit) < taskCount)
      s += "  Worker Pool Limit: max " + std::to_string(limit) + " concurrent workers\n";
    return s;
  }
  return "  Parallelization: " + std::to_string(groupCount) +
         " parallel groups (some tasks have overlapping files)\n";
}

void listFiles(std::string& out, const FileList& files, const std::string& rootPath) {
  for (const auto& f : files) {
    // A path that cannot be made relative to the root is shown as it stands.
    auto rel = fs::Rel(rootPath, f);
    out += "  │    • " + (rel ? *rel : f) + "\n";
  }
}

// The detail flag only affects tasks that have files and are not whole-project: counts in the
// summary, full lists otherwise.
class TextFormatter : public PlanFormatter {
 public:
  explicit TextFormatter(bool detailed) : detailed_(detailed) {}

  std::string Format(const ExecutionPlan& plan, const std::string& rootPath,
                     const std::string& cwdPath, const std::string& operation) const override {
    if (plan.Groups.empty()) return "No applicable tools found for this operation.\n";
    std::string out = "\nExecution Plan for '" + operation + "' operation:\n";
    for (size_t gi = 0; gi < plan.Groups.size(); ++gi) {
      const TaskGroup& g = plan.Groups[gi];
      // The first number is the position in the plan, the second the configured priority:
      // priorities 5 and 20 show as groups 1 and 2.
      out += "\nPriority Group " + std::to_string(gi + 1) +
             " (priority: " + std::to_string(g.Priority) + "):\n";
      for (const Task& t : g.Tasks) {
        out += "  ┌─ " + t.ToolName + "\n";
        out += "  │  Mode: " + t.OpConfig.Mode + "\n";
        out += "  │  Command: " + buildCommandTemplate(t) + "\n";
        out += "  │  Working Dir: " + getWorkingDirForTask(t, rootPath, cwdPath) + "\n";
        // Tested before the file count, since a whole-project task without a file list would
        // otherwise be reported as "0 matched".
        if (t.OpConfig.Mode == config::kModeWholeProject) {
          out += "  │  Files: whole project\n";
        } else if (t.FileCount() == 0) {
          out += "  │  Files: 0 matched\n";
        } else if (!detailed_) {
          out += "  │  Files: " + std::to_string(t.FileCount()) + " matched";
          if (!t.Excluded.empty()) out += ", " + std::to_string(t.Excluded.size()) + " excluded";
          out += "\n";
        } else {
          out += "  │  Files (" + std::to_string(t.FileCount()) + "):\n";
          listFiles(out, t.Files, rootPath);
          // These are the patterns; the list below holds the files they took away, so patterns can
          // appear with no such list after them.
          if (!t.Exclude.empty()) out += "  │  Exclude: " + strings::Join(t.Exclude, ", ") + "\n";
          if (!t.Excluded.empty()) {
            out += "  │  Excluded (" + std::to_string(t.Excluded.size()) + "):\n";
            listFiles(out, t.Excluded, rootPath);
          }
        }
        out += "  │\n";
      }
      out += parallelizationInfo(g.Tasks.size(), detectParallelization(g.Tasks).size());
    }
    return out;
  }

 private:
  bool detailed_;
};

// Keeps an unset list (null) apart from one configured as empty ([]).
nlohmann::ordered_json listOrNull(bool present, const std::vector<std::string>& v) {
  if (!present) return nullptr;
  return nlohmann::ordered_json(v);
}

// Has no short form: file lists are written in full, with paths as the task holds them rather than
// relative to the root.
class JSONFormatterImpl : public PlanFormatter {
 public:
  std::string Format(const ExecutionPlan& plan, const std::string& rootPath,
                     const std::string& cwdPath, const std::string& operation) const override {
    using nlohmann::ordered_json;
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the output.
    ordered_json p = ordered_json::object();
    p["operation"] = operation;
    p["rootPath"] = rootPath;
    p["cwdPath"] = cwdPath;
    // Created as an array up front so that an empty plan gives [] and not null.
    p["groups"] = ordered_json::array();
    for (const TaskGroup& g : plan.Groups) {
      ordered_json gj = ordered_json::object();
      gj["priority"] = g.Priority;
      gj["parallelGroups"] = ordered_json::array();
      for (const auto& pg : detectParallelization(g.Tasks)) {
        ordered_json pj = ordered_json::object();
        pj["canRunInParallel"] = pg.size() > 1;
        pj["tasks"] = ordered_json::array();
        // Indexes are positions in g.Tasks, so tasks can leave plan order: groups {0, 2} and {1}
        // list task 1 last.
        for (size_t idx : pg) {
          const Task& t = g.Tasks[idx];
          ordered_json tj = ordered_json::object();
          tj["toolName"] = t.ToolName;
          tj["command"] = t.OpConfig.Command;
          tj["args"] = listOrNull(t.OpConfig.HasArgs, t.OpConfig.Args);
          tj["mode"] = t.OpConfig.Mode;
          tj["workingDir"] = getWorkingDirForTask(t, rootPath, cwdPath);
          tj["workingDirType"] = t.OpConfig.WorkingDirectory;
          tj["globs"] = listOrNull(t.OpConfig.HasGlobs, t.OpConfig.Globs);
          tj["files"] = t.Files ? ordered_json(t.Files.vec()) : ordered_json(nullptr);
          tj["fileCount"] = t.FileCount();
          tj["exclude"] = t.Exclude;
          tj["excludedFiles"] = t.Excluded.vec();
          pj["tasks"].push_back(std::move(tj));
        }
        gj["parallelGroups"].push_back(std::move(pj));
      }
      p["groups"].push_back(std::move(gj));
    }
    return json::Write(p);
  }
};

}  // namespace

// A setting that cannot be met falls through to the root: the file's directory without files, or
// the project root without a project path. With several files the first decides, so /r/a/x and
// /r/b/y give /r/a.
std::string getWorkingDirForTask(const Task& task, const std::string& rootPath,
                                 const std::string& cwdPath) {
  const std::string& wd = task.OpConfig.WorkingDirectory;
  if (wd == config::kWorkingDirCwd) return cwdPath;
  if (wd == config::kWorkingDirFileDir && task.FileCount() > 0) return fs::Dir(task.Files[0]);
  if (wd == config::kWorkingDirProjectRoot && !task.ProjectPath.empty()) return task.ProjectPath;
  return rootPath;
}

// Placeholders stay unfilled and nothing is quoted, so the result is for reading, not for passing
// to a shell: an argument with a space looks like two.
std::string buildCommandTemplate(const Task& task) {
  std::string s = task.OpConfig.Command;
  for (const auto& a : task.OpConfig.Args) s += " " + a;
  return s;
}

std::unique_ptr<PlanFormatter> NewSummaryFormatter() {
  return std::make_unique<TextFormatter>(false);
}
std::unique_ptr<PlanFormatter> NewDetailedFormatter() {
  return std::make_unique<TextFormatter>(true);
}
std::unique_ptr<PlanFormatter> NewJSONFormatter() { return std::make_unique<JSONFormatterImpl>(); }

}  // namespace quillmere::tooling

#include "tooling/parallel.hpp"

#include <gtest/gtest.h>

namespace quillmere::tooling {
namespace {

Task task(const std::string& name, std::vector<std::string> globs,
          const std::string& mode = "batch", const std::string& project = "") {
  Task t;
  t.ToolName = name;
  t.OpConfig.Globs = std::move(globs);
  t.OpConfig.Mode = mode;
  t.ProjectPath = project;
  return t;
}

TEST(ParallelGroups, GreedyFirstFitOverTaskOrder) {
  struct Row {
    std::string name;
    std::vector<Task> tasks;
    std::vector<std::vector<size_t>> want;
  } rows[] = {
      {"same glob splits, other glob joins the first group",
       {task("A", {"**/*.ts"}), task("B", {"**/*.ts"}), task("C", {"**/*.md"})},
       {{0, 2}, {1}}},
      {"whole project without project dir runs alone",
       {task("W", {}, "whole-project"), task("A", {"**/*.go"}), task("B", {"**/*.md"})},
       {{0}, {1, 2}}},
      {"whole project in different project dirs share a group",
       {task("W", {}, "whole-project", "/r/a"), task("W", {}, "whole-project", "/r/b")},
       {{0, 1}}},
      {"one tool per project in three projects",
       {task("T", {"**/*.go"}, "batch", "/r/a"), task("T", {"**/*.go"}, "batch", "/r/b"),
        task("T", {"**/*.go"}, "batch", "/r/c")},
       {{0, 1, 2}}},
      {"same project dir falls back to globs",
       {task("T", {"**/*.go"}, "batch", "/r/a"), task("U", {"**/*.go"}, "batch", "/r/a")},
       {{0}, {1}}},
      {"narrower glob does not conflict",
       {task("A", {"**/*.ts"}), task("B", {"src/**/*.ts"})},
       {{0, 1}}},
      {"empty", {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(detectParallelGroups(r.tasks), r.want);
    EXPECT_EQ(detectParallelization(r.tasks), r.want);
  }
}

}  // namespace
}  // namespace quillmere::tooling

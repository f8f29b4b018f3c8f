/*
 * Checks how tasks are divided into groups that may run side by side. Tasks are taken in order and
 * each joins the first group where it conflicts with no member, or opens a new one. Lint tasks are
 * compared by project directory and globs, fix tasks by the files they would touch. Expected
 * groups hold positions in the task list, and both detection functions must agree on them.
 */
#include "tooling/parallel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quillmere::tooling {
namespace {

// Leaves the file list unset; these lint rows are decided by mode, project and globs alone.
Task task(const std::string& name, std::vector<std::string> globs,
          const std::string& mode = "batch", const std::string& project = "") {
  Task t;
  t.ToolName = name;
  t.Operation = "lint";
  t.OpConfig.Globs = std::move(globs);
  t.OpConfig.Mode = mode;
  t.ProjectPath = project;
  return t;
}

TEST(ParallelGroups, GreedyFirstFitOverTaskOrder) {
  // In the first row A opens group 0, B has the same glob and opens group 1, and C conflicts with
  // nothing in group 0 and goes back to it: {0, 2}, {1}. In the row with the narrower glob both
  // patterns can match src/x.ts, yet the tasks share a group, so lint globs are not compared by
  // what they match.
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

// A fix task over some of `listing` (by position), or over the whole
// project when `positions` is absent.
Task fixer(const std::string& name, const std::shared_ptr<const FileList::Files>& listing,
           std::optional<std::vector<uint32_t>> positions, const std::string& project = "",
           std::vector<std::string> globs = {"**/*"}) {
  Task t;
  t.ToolName = name;
  t.Operation = "fix";
  t.OpConfig.Globs = std::move(globs);
  t.ProjectPath = project;
  if (!positions) {
    // Files stays unset here, which is how a whole-project fixer differs from one with an empty
    // list.
    t.OpConfig.Mode = "whole-project";
  } else {
    t.OpConfig.Mode = "batch";
    // A selection of the full size is passed as the bare listing without positions, so the row
    // with a fixer over every file also covers that form.
    t.Files = positions->size() == listing->size() ? FileList(listing)
                                                   : FileList(listing, std::move(*positions));
  }
  return t;
}

// Fixers write: they never run together on one file, whatever their globs
// say, and a whole-project fixer never runs beside another in the same or a
// nested directory.
TEST(ParallelGroups, FixersNeverShareAFile) {
  // One listing is shared by the fixers, so their files can be compared by position; 0 is a.ts and
  // 3 is sub/d.ts.
  auto listing = std::make_shared<const FileList::Files>(
      FileList::Files{"/r/a.ts", "/r/b.md", "/r/docs/c.txt", "/r/sub/d.ts"});
  // A separate list has positions that mean nothing in the shared one: c.txt is 2 there and 0
  // here, so only the names can show the conflict.
  auto other = [](FileList::Files f) {  // the same names in a list of their own
    Task t;
    t.ToolName = "N";
    t.Operation = "fix";
    t.OpConfig.Mode = "per-file";
    t.OpConfig.Globs = {"docs/*.txt"};
    t.Files = FileList(std::move(f));
    return t;
  };
  // In the first row both fixers hold position 0, so they split although their globs differ. For
  // nested directories "/r" contains both others and runs alone, while "/r/sub" and "/r/subway"
  // share a group: one is a text prefix of the other but not its parent, so the comparison must
  // stop at a path separator.
  struct Row {
    std::string name;
    std::vector<Task> tasks;
    std::vector<std::vector<size_t>> want;
  } rows[] = {
      {"different globs, one shared file",
       {fixer("A", listing, std::vector<uint32_t>{0, 1}, "", {"**/*.{ts,md}"}),
        fixer("B", listing, std::vector<uint32_t>{0, 3}, "", {"**/*.ts"})},
       {{0}, {1}}},
      {"same glob, disjoint files run together",
       {fixer("A", listing, std::vector<uint32_t>{0}),
        fixer("B", listing, std::vector<uint32_t>{1})},
       {{0, 1}}},
      {"a fixer over every listed file meets any other",
       {fixer("A", listing, std::vector<uint32_t>{0, 1, 2, 3}),
        fixer("B", listing, std::vector<uint32_t>{2})},
       {{0}, {1}}},
      {"file lists of their own are compared by name",
       {fixer("A", listing, std::vector<uint32_t>{2}), other({"/r/docs/c.txt"}), other({"/r/x"})},
       {{0, 2}, {1}}},
      {"root and nested project-root fixers without files",
       {fixer("R", listing, std::nullopt, "/r"), fixer("S", listing, std::nullopt, "/r/sub"),
        fixer("T", listing, std::nullopt, "/r/subway")},
       {{0}, {1, 2}}},
      {"whole-project fixer outside any project meets everything",
       {fixer("W", listing, std::nullopt), fixer("A", listing, std::vector<uint32_t>{1}, "/r/sub")},
       {{0}, {1}}},
      {"whole-project fixer beside a fixer of another project",
       {fixer("W", listing, std::nullopt, "/r/a"),
        fixer("A", listing, std::vector<uint32_t>{3}, "/r/sub")},
       {{0, 1}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(detectParallelGroups(r.tasks), r.want);
    EXPECT_EQ(detectParallelization(r.tasks), r.want);
    // Every pair within a group is tested in both orders, so an overlap check that depended on
    // which task comes first would show up here.
    for (const auto& g : r.want) {
      for (size_t i : g) {
        for (size_t j : g) {
          if (i != j) {
            EXPECT_FALSE(HasOverlap(r.tasks[i], r.tasks[j]));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmere::tooling

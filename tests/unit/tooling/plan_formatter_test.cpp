/*
 * These tests build execution plans in memory and compare the text that the summary, detailed and
 * JSON formatters produce from them. No path has to exist, because the roots and files are plain
 * strings such as "/r/a.go". The helpers fill in a task's fields and each test puts tasks into
 * priority groups, whose globs then decide what the formatter says about parallel runs. The worker
 * limit comes from an environment variable that stays set after a test, so a test whose text
 * depends on it sets it before formatting.
 */
#include "tooling/plan_formatter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere::tooling {
namespace {

// Tasks keep a pointer to this tool. At namespace scope it outlives the plans that the helpers
// return by value.
config::Tool kTool;

// `files` has two empty states that the formatters show differently: nullopt stands for a task
// without a file list ("whole project"), an empty vector for a list that matched nothing ("0
// matched").
Task task(const std::string& name, const std::string& mode, std::vector<std::string> globs,
          std::optional<std::vector<std::string>> files, const std::string& wd = "",
          const std::string& project = "") {
  Task t;
  t.ToolName = name;
  t.Tool = &kTool;
  t.Operation = "lint";
  t.OpConfig.Command = name + "-app";
  t.OpConfig.Args = {"--check", "{files}"};
  t.OpConfig.HasArgs = true;
  t.OpConfig.Mode = mode;
  t.OpConfig.Globs = std::move(globs);
  // Set even when `globs` is empty. A test that wants a task without globs has to clear it
  // afterwards.
  t.OpConfig.HasGlobs = true;
  t.OpConfig.WorkingDirectory = wd;
  t.Files = std::move(files);
  t.ProjectPath = project;
  return t;
}

// The three tasks cover three ways to a working directory: an empty setting gives the root, "cwd"
// the directory passed to Format, and "project-root" the task's own ProjectPath.
ExecutionPlan samplePlan() {
  ExecutionPlan p;
  p.Groups.push_back(
      {-1,
       {task("gofmt", "batch", {"**/*.go"}, std::vector<std::string>{"/r/a.go", "/r/sub/b.go"}),
        task("mdlint", "per-file", {"**/*.md"}, std::vector<std::string>{}, "cwd")}});
  p.Groups.push_back(
      {10, {task("vet", "whole-project", {"**/*.go"}, std::nullopt, "project-root", "/r/sub")}});
  return p;
}

// The text formatters replace an empty plan with one sentence, while the JSON stays a complete
// object with an empty array, so a program reading it needs no special case.
TEST(PlanFormatter, EmptyPlan) {
  ExecutionPlan p;
  EXPECT_EQ(NewSummaryFormatter()->Format(p, "/r", "/r", "lint"),
            "No applicable tools found for this operation.\n");
  EXPECT_EQ(NewDetailedFormatter()->Format(p, "/r", "/r", "lint"),
            "No applicable tools found for this operation.\n");
  EXPECT_EQ(NewJSONFormatter()->Format(p, "/r", "/r", "lint"),
            "{\n  \"operation\": \"lint\",\n  \"rootPath\": \"/r\",\n  \"cwdPath\": \"/r\",\n  "
            "\"groups\": []\n}");
}

TEST(PlanFormatter, SummaryAndDetailed) {
  ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", "4", 1);
  // The current directory differs from the root here, so a formatter that mixed up the two would
  // print the wrong working directory for gofmt or mdlint.
  std::string summary = NewSummaryFormatter()->Format(samplePlan(), "/r", "/r/sub", "lint");
  EXPECT_EQ(summary,
            "\nExecution Plan for 'lint' operation:\n"
            "\nPriority Group 1 (priority: -1):\n"
            "  ┌─ gofmt\n  │  Mode: batch\n  │  Command: gofmt-app --check {files}\n  │  Working "
            "Dir: /r\n"
            "  │  Files: 2 matched\n  │\n"
            "  ┌─ mdlint\n  │  Mode: per-file\n  │  Command: mdlint-app --check {files}\n  │  "
            "Working Dir: /r/sub\n"
            "  │  Files: 0 matched\n  │\n"
            "  Parallelization: All 2 tasks can run in parallel (no overlap)\n"
            "\nPriority Group 2 (priority: 10):\n"
            "  ┌─ vet\n  │  Mode: whole-project\n  │  Command: vet-app --check {files}\n  │  "
            "Working Dir: /r/sub\n"
            "  │  Files: whole project\n  │\n"
            "  Parallelization: Single task (sequential)\n");
  std::string detailed = NewDetailedFormatter()->Format(samplePlan(), "/r", "/r/sub", "lint");
  // Paths are shown relative to the root, not to the current directory: with /r/sub as the current
  // directory, /r/sub/b.go still prints as sub/b.go.
  EXPECT_NE(detailed.find("  │  Files (2):\n  │    • a.go\n  │    • sub/b.go\n  │\n"),
            std::string::npos)
      << detailed;
}

TEST(PlanFormatter, ParallelizationLinesAndWorkerLimit) {
  ExecutionPlan p;
  p.Groups.push_back({0,
                      {task("a", "batch", {"*.a"}, std::vector<std::string>{"/r/x.a"}),
                       task("b", "batch", {"*.b"}, std::vector<std::string>{"/r/x.b"}),
                       task("c", "batch", {"*.c"}, std::vector<std::string>{"/r/x.c"})}});
  ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", "2", 1);
  // Three tasks that could run together exceed the limit of 2, which is what brings up the extra
  // line. A new formatter is made for each call, after the variable has changed.
  std::string s = NewSummaryFormatter()->Format(p, "/r", "/r", "fix");
  EXPECT_NE(s.find("  Parallelization: All 3 tasks can run in parallel (no overlap)\n  Worker Pool "
                   "Limit: max 2 "
                   "concurrent workers\n"),
            std::string::npos)
      << s;
  ::setenv("QUILLMERE_MAX_PARALLEL_WORKERS", "4", 1);
  s = NewSummaryFormatter()->Format(p, "/r", "/r", "fix");
  EXPECT_EQ(s.find("Worker Pool Limit"), std::string::npos);
  // Overlap is judged by globs, not by the matched files: c still holds only /r/x.c, but now
  // shares "*.a" with a. So a and b form one parallel group and c a second.
  p.Groups[0].Tasks[2].OpConfig.Globs = {"*.a"};
  s = NewSummaryFormatter()->Format(p, "/r", "/r", "fix");
  EXPECT_NE(s.find("  Parallelization: 2 parallel groups (some tasks have overlapping files)\n"),
            std::string::npos);
}

TEST(PlanFormatter, JsonGroupsTasksByParallelGroup) {
  ExecutionPlan p;
  p.Groups.push_back({0,
                      {task("a", "batch", {"*.ts"}, std::vector<std::string>{"/r/<x>&.ts"}),
                       task("b", "batch", {"*.ts"}, std::vector<std::string>{"/r/y.ts"}),
                       task("c", "whole-project", {}, std::nullopt, "project-root", "/r/p")}});
  // Without this flag the globs are written as null, not as an empty array.
  p.Groups[0].Tasks[2].OpConfig.HasGlobs = false;
  std::string j = NewJSONFormatter()->Format(p, "/r", "/r", "lint");
  EXPECT_NE(j.find("\"files\": [\n                \"/r/\\u003cx\\u003e\\u0026.ts\"\n              "
                   "],\n              "
                   "\"fileCount\": 1"),
            std::string::npos)
      << j;
  // [a] then [b] then [c]: the whole-project task conflicts with both.
  auto a = j.find("\"toolName\": \"a\""), b = j.find("\"toolName\": \"b\""),
       c = j.find("\"toolName\": \"c\"");
  ASSERT_TRUE(a < b && b < c);
  EXPECT_NE(
      j.find("\"workingDir\": \"/r/p\",\n              \"workingDirType\": \"project-root\",\n     "
             "         "
             "\"globs\": null,\n              \"files\": null,\n              \"fileCount\": 0"),
      std::string::npos)
      << j;
  // Tasks a and b have different files but the same glob, and c covers the whole project, so every
  // parallel group holds one task and the flag is true nowhere.
  EXPECT_EQ(j.find("\"canRunInParallel\": true"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::tooling

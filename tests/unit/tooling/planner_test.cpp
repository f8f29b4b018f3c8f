/*
 * These tests run the planner on real directory trees and check which tools get a task, in which
 * project and with which files. Small helpers build the tool configuration and the project types,
 * a fixture writes a repository with nested projects, and two flatteners turn a plan into strings
 * that are easy to compare. Planning goes from detecting projects, through matching globs and
 * removing excludes, to groups ordered by priority. A planner keeps what it has detected, so tests
 * that compare two ways of detecting use a separate planner for each.
 */
#include "tooling/planner.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::tooling {
namespace {

// HasGlobs is set even for an empty list, so whole-project tools written with {} count as having
// globs that happen to be empty.
config::ToolOperation op(const std::string& mode, std::vector<std::string> globs,
                         int64_t priority = 0, const std::string& wd = "") {
  config::ToolOperation o;
  o.Command = "app";
  o.Mode = mode;
  o.Globs = std::move(globs);
  o.HasGlobs = true;
  o.Priority = priority;
  o.WorkingDirectory = wd;
  return o;
}

// With `types` left empty the tool is not tied to a kind of project, and applies wherever its mode
// and globs let it.
config::Tool tool(const std::string& operation, config::ToolOperation o,
                  std::vector<std::string> types = {}) {
  config::Tool t;
  // The same name for every tool: the expected plans show the keys of the tools map, so a planner
  // that used this field would fail.
  t.Name = "T";
  t.ProjectTypes = std::move(types);
  t.Operations[operation] = std::move(o);
  return t;
}

// There is no entry for "rust-package", so a tool that asks for that type can't apply.
config::MapOfProjectTypes projectTypes() {
  config::MapOfProjectTypes m;
  m["golang-package"].Markers = {"**/go.mod"};
  m["npm-package"].Markers = {"**/package.json"};
  return m;
}

// A repository with Go projects at the root and in svc, and an npm project in web. svc/deep has no
// marker of its own, so its file belongs to svc. There is no .ts file, which lets tests have a
// tool whose project exists but whose globs match nothing.
struct Repo {
  testing::TempDir dir;
  Repo() {
    dir.Write("go.mod", "module x\n");
    dir.Write("main.go", "package main\n");
    dir.Write("README.md", "# x\n");
    dir.Write("svc/go.mod", "module y\n");
    dir.Write("svc/a.go", "package a\n");
    dir.Write("svc/deep/b.go", "package b\n");
    dir.Write("web/package.json", "{}\n");
    dir.Write("docs/guide.md", "guide\n");
  }
  std::string root() const { return dir.path(); }
};

// Gives "tool@priority" in plan order, without sorting, so comparisons also check the order of
// groups and of the tasks in them.
std::vector<std::string> taskNames(const ExecutionPlan& p) {
  std::vector<std::string> out;
  for (const auto& g : p.Groups)
    for (const auto& t : g.Tasks) out.push_back(t.ToolName + "@" + std::to_string(g.Priority));
  return out;
}

TEST(Planner, ApplicabilityModesAndPriorities) {
  Repo repo;
  config::MapOfTools tools;
  tools["gofmt"] = tool("lint", op("batch", {"**/*.go"}, 10), {"golang-package"});
  tools["eslint"] = tool("lint", op("batch", {"**/*.ts"}), {"npm-package"});  // no matching file
  tools["vet"] = tool("lint", op("whole-project", {"**/*.none"}, -1));  // planned without matches
  tools["md"] = tool("lint", op("per-file", {"**/*.md"}));
  tools["npmonly"] = tool("lint", op("whole-project", {}), {"npm-package"});  // package.json exists
  tools["rust"] = tool("lint", op("whole-project", {}), {"rust-package"});    // type not detected
  tools["fixonly"] = tool("fix", op("batch", {"**/*.go"}));
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  auto plan = p.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(taskNames(*plan),
            (std::vector<std::string>{"vet@-1", "md@0", "npmonly@0", "gofmt@10"}));
  // The three are main.go, svc/a.go and svc/deep/b.go.
  EXPECT_EQ(plan->Groups[2].Tasks[0].FileCount(), 3u);
  // A whole-project task has no file list at all, which is not the same as an empty one.
  EXPECT_FALSE(plan->Groups[0].Tasks[0].Files);
  // Names come back sorted alphabetically, not in the order of the plan.
  EXPECT_EQ(plan->GetToolNames(), (std::vector<std::string>{"gofmt", "md", "npmonly", "vet"}));
}

TEST(Planner, RootOnlyAndScanBelowTheWorkingDirectory) {
  Repo repo;
  config::MapOfTools tools;
  auto rootOnly = op("whole-project", {});
  rootOnly.RootOnly = true;
  tools["rootonly"] = tool("lint", rootOnly);
  tools["md"] = tool("lint", op("batch", {"**/*.md"}));
  Planner atRoot(repo.root(), repo.root(), {}, tools, projectTypes());
  EXPECT_EQ(taskNames(*atRoot.Plan({}, "lint", {}, {})),
            (std::vector<std::string>{"md@0", "rootonly@0"}));
  // Starting in docs has two effects: the root-only tool drops out, and the scan begins there, so
  // README.md at the root is no longer found.
  Planner inDocs(repo.root(), repo.dir.Sub("docs"), {}, tools, projectTypes());
  auto plan = inDocs.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(taskNames(*plan), (std::vector<std::string>{"md@0"}));
  EXPECT_EQ(plan->Groups[0].Tasks[0].Files.vec(),
            (std::vector<std::string>{repo.dir.Sub("docs/guide.md")}));
}

TEST(Planner, ToolsMatchingEveryListedFileShareOneList) {
  Repo repo;
  config::MapOfTools tools;
  // Two spellings of "everything", in two modes, to show that sharing depends on what matched and
  // not on the pattern text or the mode.
  tools["a"] = tool("lint", op("batch", {"**/*"}));
  tools["b"] = tool("lint", op("per-file", {"**"}));
  tools["md"] = tool("lint", op("batch", {"**/*.md"}));
  Planner planner(repo.root(), repo.root(), {}, tools, projectTypes());
  auto plan = planner.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  std::map<std::string, FileList> byTool;
  for (const auto& g : plan->Groups)
    for (const auto& t : g.Tasks) byTool[t.ToolName] = t.Files;
  ASSERT_TRUE(byTool["a"] && byTool["b"] && byTool["md"]);
  // Equal contents would not prove anything about sharing, so this compares the underlying lists
  // themselves. Filling the map copies each FileList, and the copies must still refer to the same
  // list.
  EXPECT_EQ(byTool["a"].shared(), byTool["b"].shared());
  EXPECT_TRUE(byTool["a"].whole());
  EXPECT_EQ(byTool["a"].vec(), planner.findFilesByGlobs({"**"}));
  // A tool matching some files points into the same listing.
  EXPECT_EQ(byTool["md"].shared(), byTool["a"].shared());
  EXPECT_FALSE(byTool["md"].whole());
  EXPECT_EQ(byTool["md"].vec(), planner.findFilesByGlobs({"**/*.md"}));
  EXPECT_LT(byTool["md"].size(), byTool["a"].size());
}

// A file goes to the nearest project above it: svc/deep/b.go lies below both go.mod files and
// belongs to svc, not to the root. The whole-project tool gets one task for each Go project, and
// none for web.
TEST(Planner, ProjectRootTasksGoToTheDeepestProject) {
  Repo repo;
  config::MapOfTools tools;
  tools["gobatch"] = tool("lint", op("batch", {"**/*.go"}, 0, "project-root"), {"golang-package"});
  tools["gowhole"] = tool("lint", op("whole-project", {}, 0, "project-root"), {"golang-package"});
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  auto plan = p.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  std::map<std::string, std::vector<std::string>> batch;
  std::vector<std::string> whole;
  for (const auto& t : plan->Groups[0].Tasks) {
    if (t.ToolName == "gobatch")
      batch[t.ProjectPath] = t.Files.vec();
    else
      whole.push_back(t.ProjectPath);
  }
  EXPECT_EQ(batch[repo.root()], (std::vector<std::string>{repo.dir.Sub("main.go")}));
  EXPECT_EQ(batch[repo.dir.Sub("svc")],
            (std::vector<std::string>{repo.dir.Sub("svc/a.go"), repo.dir.Sub("svc/deep/b.go")}));
  // Sorted first, so the test doesn't depend on the order in which projects are found.
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{repo.root(), repo.dir.Sub("svc")}));
  // Each tool is named once, although both have two tasks.
  EXPECT_EQ(plan->GetToolNames(), (std::vector<std::string>{"gobatch", "gowhole"}));
}

TEST(Planner, ExcludesComeAfterGlobsAndFollowTheirProject) {
  Repo repo;
  config::MapOfTools tools;
  auto gobatch = op("batch", {"**/*.go"}, 0, "project-root");
  // The pattern is matched against the path from the root, even though the task runs in svc: it
  // hits svc/deep/b.go there.
  gobatch.Exclude = {"svc/deep/**"};
  tools["gobatch"] = tool("lint", gobatch, {"golang-package"});
  tools["all"] = tool("lint", op("batch", {"**"}));  // shares nothing once something is excluded
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  // These patterns apply to every tool, on top of a tool's own, and have to be set before Plan.
  p.SetExclude({"main.go", "docs/**"});
  auto plan = p.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  // Maps "tool@project" to the files kept and the files excluded.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> got;
  for (const auto& t : plan->Groups[0].Tasks)
    got[t.ToolName + "@" + t.ProjectPath] = {t.Files.vec(), t.Excluded.vec()};
  using V = std::vector<std::string>;
  // The root project's only file is excluded: it gets no task.
  EXPECT_EQ(got.count("gobatch@" + repo.root()), 0u);
  // main.go is excluded too, but it belongs to the root project, so it must not appear among svc's
  // excluded files.
  EXPECT_EQ(got["gobatch@" + repo.dir.Sub("svc")],
            std::make_pair(V{repo.dir.Sub("svc/a.go")}, V{repo.dir.Sub("svc/deep/b.go")}));
  auto& all = got["all@"];
  std::sort(all.second.begin(), all.second.end());  // in the order of the listing
  EXPECT_EQ(all.second, (V{repo.dir.Sub("docs/guide.md"), repo.dir.Sub("main.go")}));
  // Excluding leaves the listing itself untouched: 8 files are found, 2 are excluded and 6 kept.
  // svc/deep/b.go is among those kept, since the pattern that removes it belongs to gobatch alone.
  EXPECT_EQ(all.first.size() + 2, p.findFilesByGlobs({"**"}).size());
  EXPECT_EQ(plan->Groups[0].Tasks[0].Exclude.back(), "docs/**");
}

// The directory is a project of both types and the tool accepts any type. Without merging by
// location it would run twice in the same place.
TEST(Planner, OneTaskPerLocationEvenWithTwoTypes) {
  testing::TempDir dir;
  dir.Write("go.mod", "module x\n");
  dir.Write("package.json", "{}\n");
  config::MapOfTools tools;
  tools["w"] = tool("lint", op("whole-project", {}, 0, "project-root"));
  Planner p(dir.path(), dir.path(), {}, tools, projectTypes());
  auto plan = p.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->Groups.size(), 1u);
  EXPECT_EQ(plan->Groups[0].Tasks.size(), 1u);
}

TEST(Planner, ExplicitFilesAndSelectedTools) {
  Repo repo;
  config::MapOfTools tools;
  tools["gofmt"] = tool("lint", op("batch", {"**/*.go"}));
  tools["md"] = tool("lint", op("batch", {"**/*.md"}));
  tools["ts"] = tool("lint", op("batch", {"**/*.ts"}));
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  // Explicit files need not exist; relative ones are matched as typed.
  auto plan = p.Plan({}, "lint", {"x/new.go", repo.dir.Sub("README.md")}, {"gofmt"});
  ASSERT_TRUE(plan);
  ASSERT_EQ(taskNames(*plan), (std::vector<std::string>{"gofmt@0"}));
  // README.md was named as well, but naming a file doesn't bypass the tool's globs. The relative
  // path stays as it was typed.
  EXPECT_EQ(plan->Groups[0].Tasks[0].Files.vec(), (std::vector<std::string>{"x/new.go"}));
  Planner q(repo.root(), repo.root(), {}, tools, projectTypes());
  auto bad = q.Plan({}, "lint", {}, {"ts", "nope", "md"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrorKind::ToolNotFound));
  // A selected tool that exists but has nothing to do is reported like an unknown one: ts is
  // configured, yet no .ts file matches. The missing names keep the order of the request, and the
  // available ones are those that apply here.
  EXPECT_EQ(bad.error().message(), "tools not found: ts, nope\navailable tools: gofmt, md");
}

// A group is created for the sake of its tasks, so code that reads a plan need not expect a group
// without any.
TEST(Planner, NoTaskMeansNoGroup) {
  Repo repo;
  config::MapOfTools tools;
  tools["ts"] = tool("lint", op("per-file", {"**/*.ts"}));
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  auto plan = p.Plan({}, "lint", {}, {});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->Groups.empty());
}

// What a plan over named files does with each tool, as "tool@project: files"
// (paths relative to the root), sorted.
std::vector<std::string> taskLines(const ExecutionPlan& p, const std::string& root) {
  // The root itself becomes "." and paths below it lose the prefix. The added "/" matters: with
  // root /t/r, the path /t/r2/f must stay whole.
  auto rel = [&](const std::string& f) {
    return f == root                     ? std::string(".")
           : f.rfind(root + "/", 0) == 0 ? f.substr(root.size() + 1)
                                         : f;
  };
  std::vector<std::string> out;
  for (const auto& g : p.Groups)
    for (const auto& t : g.Tasks) {
      // "-" marks a task without a project, so it can't be confused with ".", the project at the
      // root.
      std::string line =
          t.ToolName + "@" + (t.ProjectPath.empty() ? "-" : rel(t.ProjectPath)) + ":";
      if (t.Files)
        for (const auto& f : t.Files.vec()) line += " " + rel(f);
      out.push_back(line);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// A plan over named files reads only the directories above them, yet each
// file goes to the project a detection over the whole repository gives it:
// the same tasks, in the same working directories.
TEST(Planner, NamedFilesGetTheProjectsOfAWholeRepositoryDetection) {
  Repo repo;
  repo.dir.Write(".gitignore", "build/\n");
  repo.dir.Write("build/go.mod", "module ignored\n");  // never a project
  repo.dir.Write("build/gen.go", "package gen\n");
  repo.dir.Write("web/src/app.ts", "x\n");
  // A third level of nesting: c.go has go.mod files in its own directory, in svc and at the root,
  // and the nearest one has to win.
  repo.dir.Write("svc/deep/inner/go.mod", "module z\n");
  repo.dir.Write("svc/deep/inner/c.go", "package c\n");
  config::MapOfTools tools;
  tools["gobatch"] = tool("lint", op("batch", {"**/*.go"}, 0, "project-root"), {"golang-package"});
  tools["tsbatch"] = tool("lint", op("batch", {"**/*.ts"}, 0, "project-root"), {"npm-package"});
  tools["md"] = tool("lint", op("per-file", {"**/*.md"}));
  struct Row {
    std::string name;
    std::string cwd;  // relative to the root
    std::vector<std::string> files;
  };
  const std::vector<Row> rows = {
      {"file at the root", "", {"main.go", "README.md"}},
      {"file in a subproject", "", {"svc/a.go"}},
      {"nested project markers", "", {"svc/deep/b.go", "svc/deep/inner/c.go", "main.go"}},
      {"file in an ignored directory", "", {"build/gen.go"}},
      {"given from a subdirectory", "svc", {"svc/deep/b.go", "docs/guide.md"}},
      {"missing directory and deleted file", "", {"svc/gone/new.go", "web/src/old.ts"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> files;
    for (const auto& f : row.files) files.push_back(repo.dir.Sub(f));
    const std::string cwd = row.cwd.empty() ? repo.root() : repo.dir.Sub(row.cwd);
    Planner whole(repo.root(), cwd, {}, tools, projectTypes());
    // Filling the cache first makes the following Plan work from every project in the repository.
    // Without this call both planners would look only around the named files, and the comparison
    // would show nothing.
    ASSERT_TRUE(whole.initializeCache({}));  // detection over the whole repository
    auto want = whole.Plan({}, "lint", files, {});
    Planner named(repo.root(), cwd, {}, tools, projectTypes());
    auto got = named.Plan({}, "lint", files, {});
    ASSERT_TRUE(want && got);
    EXPECT_EQ(taskLines(*got, repo.root()), taskLines(*want, repo.root()));
  }
}

// Only what lies around the named files counts: a project elsewhere in the
// repository neither makes its tools apply nor gets whole-project tasks.
TEST(Planner, NamedFilesSeeOnlyTheProjectsAroundThem) {
  Repo repo;
  repo.dir.Write("scripts/x.ts", "x\n");
  config::MapOfTools tools;
  tools["tsbatch"] = tool("lint", op("batch", {"**/*.ts"}, 0, "project-root"), {"npm-package"});
  tools["gowhole"] = tool("lint", op("whole-project", {}, 0, "project-root"), {"golang-package"});
  Planner p(repo.root(), repo.root(), {}, tools, projectTypes());
  auto plan = p.Plan({}, "lint", {repo.dir.Sub("scripts/x.ts"), repo.dir.Sub("svc/a.go")}, {});
  ASSERT_TRUE(plan);
  // scripts/x.ts matches the glob of tsbatch, but the only package.json is in web, which is not
  // above it, so the npm type is never detected. svc/a.go has two go.mod files above it, hence one
  // gowhole task for the root and one for svc.
  EXPECT_EQ(taskLines(*plan, repo.root()),
            (std::vector<std::string>{"gowhole@.:", "gowhole@svc:"}));
  EXPECT_EQ(p.GetDetectedProjectTypes(), (std::vector<std::string>{"golang-package"}));
}

}  // namespace
}  // namespace quillmere::tooling

// Timings of FindFiles on the generated tree (QUILLMERE_WALK_TREE, made by
// gen_tree.py) with 1, 2 and 4 reading threads, and of the matchers.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "glob/glob.hpp"
#include "traverser/gitignore.hpp"
#include "traverser/walker.hpp"

namespace {

using namespace quillmere;

std::string treeRoot() {
  const char* t = std::getenv("QUILLMERE_WALK_TREE");
  return t ? t : "";
}

void BM_FindFiles(benchmark::State& state) {
  std::string root = treeRoot();
  if (root.empty()) {
    state.SkipWithError("set QUILLMERE_WALK_TREE to a tree made by gen_tree.py");
    return;
  }
  size_t files = 0;
  for (auto _ : state) {
    auto git = std::make_shared<traverser::GitIgnore>(traverser::NewGitIgnore(root));
    (void)git->CollectRules({}, root);
    (void)git->Compile();
    auto r = traverser::Walker(root, root, git, static_cast<size_t>(state.range(0))).Walk();
    files = r.files.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindFiles)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlobMatch(benchmark::State& state) {
  glob::Glob g = glob::Glob::Compile("**/*.{ts,tsx,js,jsx,mjs,cjs}");
  const std::string paths[] = {"packages/pkg01/mod02/dir03/leaf04/f05.ts",
                               "packages/pkg01/mod02/dir03/leaf04/f05.go", "README.md",
                               "src/a/b/c/d/e/f/g/index.mjs"};
  size_t hits = 0;
  for (auto _ : state) {
    for (const auto& p : paths) hits += g.Match(p);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4));
}
BENCHMARK(BM_GlobMatch);

void BM_IsIgnored(benchmark::State& state) {
  traverser::GitIgnore g = traverser::NewGitIgnore("/r");
  g.AddGitIgnoreFile("/r/.gitignore",
                     "node_modules/\n/dist\nbuild/\n*.o\n!keep/"
                     "*.o\n*.log\n!important.log\n*.tmp\n**/generated/**\n"
                     "docs/**/*.pdf\n[Tt]humbs.db\n*.pyc\n");
  g.AddGitIgnoreFile("/r/packages/.gitignore", "*.gen.ts\n!index.gen.ts\nlocal/\n");
  (void)g.Compile();
  size_t hits = 0;
  for (auto _ : state) {
    hits += g.IsIgnored("/r/packages/pkg01/mod02/dir03/leaf04/f05.ts", false);
    hits += g.IsIgnored("/r/packages/pkg01/mod02/dir03/leaf04/f05.log", false);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2));
}
BENCHMARK(BM_IsIgnored);

}  // namespace

BENCHMARK_MAIN();

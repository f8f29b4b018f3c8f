/*
 * Runs the install command in temporary git repositories and checks its output, exit code and the
 * files it leaves behind. The fixture keeps two directories: the repository under test, and one
 * beside it for a configuration layer, a recording script and the script's log. The log appears
 * only once the script has run, so its presence or absence tells whether the fix step followed the
 * installation. The last two tests pass no configuration and so check the built-in one.
 */
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

namespace stdfs = std::filesystem;
using testing::InitGitRepo;
using testing::ReadFile;
using testing::RunQuillmere;
using testing::TempDir;

// A repository with a recording tool and a configuration layer of its own
// whose generators use nothing but strings and JSON.
class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGitRepo(repo.path());
    log = aside.path() + "/rec.log";
    // The script appends its arguments to the log before it looks for a file named "fail" beside
    // it, so even a failing run is recorded. A test switches it to exit code 1 just by creating
    // that file.
    aside.Write("rec.sh", "#!/bin/sh\necho \"$*\" >> '" + log + "'\n[ -f '" + aside.path() +
                              "/fail' ] && exit 1\nexit 0\n");
    ::chmod((aside.path() + "/rec.sh").c_str(), 0755);
    configPath = aside.Write("layer.js", R"(
function getConfig(config) {
  return {
    ...config,
    projectTypes: {alpha: {markers: ["**/alpha.txt"]}, beta: {markers: ["**/beta.txt"]}},
    init: {
      "notes.txt": {content: (ctx) => (ctx.existingContent ?? "") + "notes for " + ctx.projectTypes.join(",") + "\n"},
      ".shared": {rootOnly: true, content: (ctx) => (ctx.existingContent ?? "") + "seen " + (ctx.isRoot ? "root" : "sub") + "\n"},
      "beta.cfg": {projectTypes: ["beta"], otherFileNameList: ["beta.yml"], content: () => "beta\n"},
      "legacy": {deleteOnly: true, otherFileNameList: ["old1.cfg", "old2.cfg", "old3.cfg"]},
      "broken.cfg": {content: () => { throw new Error("cannot build") }},
    },
    tools: {rec: {name: "Recorder", operations: {fix: {command: "rec", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}}},
    apps: {rec: {shell: {name: ")" + aside.path() +
                                             R"(/rec.sh"}}},
  };
}
)");
  }

  // Without the failing entry, for runs that must succeed.
  void dropBroken() {
    // The two layers travel as one comma-separated argument. The second must come after the first,
    // because it copies the init map it receives and removes an entry from it. Call this before
    // install(), which reads configPath when it builds its arguments.
    configPath += "," + aside.Write("nobroken.js", R"(
function getConfig(config) {
  const init = {...config.init};
  delete init["broken.cfg"];
  return {...config, init};
}
)");
  }

  testing::CmdResult install(std::vector<std::string> flags) {
    std::vector<std::string> args{"install", "--config", configPath};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunQuillmere(args, repo.path());
  }

  // The script, log and layers live in aside so that they never count among the repository's own
  // files.
  TempDir repo, aside;
  std::string log, configPath;
};

// Expected results for a single alpha location, shared by the dry and the real run. Entries come
// in name order, not in the order the layer declares them, and the deletions stand where "legacy"
// sorts. A failing entry still gets its "Created" line, with the error below it. old3.cfg is
// missing because no test creates it, and beta.cfg because it needs the beta type.
const std::string kSingleResults =
    "✨ Created: .shared\n"
    "✨ Created: broken.cfg\n"
    "   ⚠️  Error: failed to generate content: failed to call content function: Error: cannot "
    "build (line 11)\n"
    "🗑️  Deleted configuration files\n"
    "   ❌ Deleted: old1.cfg\n"
    "   ❌ Deleted: old2.cfg\n"
    "✨ Created: notes.txt\n";

TEST_F(InstallCommand, DryRunPrintsWhatARealRunDoesAndWritesNothing) {
  repo.Write("alpha.txt", "a\n");
  // Written without a final newline, so the deletion diffs must carry the "No newline at end of
  // file" marker.
  repo.Write("old1.cfg", "1");
  repo.Write("old2.cfg", "2");
  const std::string head = "📦 Found 1 project location(s)\n   .: [alpha]\n\n";

  auto dry = install({"--dry-run"});
  EXPECT_EQ(dry.exitCode, 1) << dry.err;
  EXPECT_EQ(dry.out, head + "🔍 DRY-RUN MODE - No changes will be made\n\n" + kSingleResults +
                         "\n--- /dev/null\n+++ b/.shared\n@@ -0,0 +1 @@\n+seen root\n"
                         "\n--- a/old1.cfg\n+++ /dev/null\n@@ -1 +0,0 @@\n-1\n"
                         "\\ No newline at end of file\n"
                         "\n--- a/old2.cfg\n+++ /dev/null\n@@ -1 +0,0 @@\n-2\n"
                         "\\ No newline at end of file\n"
                         "\n--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1 @@\n+notes for alpha\n");
  EXPECT_NE(dry.err.find("1 configuration file(s) failed to install"), std::string::npos)
      << dry.err;
  // These checks must precede the real run, which starts from the same repository and relies on it
  // being untouched.
  EXPECT_TRUE(stdfs::exists(repo.Sub("old1.cfg")));
  EXPECT_FALSE(stdfs::exists(repo.Sub(".shared")));
  EXPECT_FALSE(stdfs::exists(repo.Sub("notes.txt")));
  // No --skip-fix was given here, so the missing log shows that a dry run leaves out the fix step
  // as well.
  EXPECT_FALSE(stdfs::exists(log));

  // The failing entry does not stop the others, but the run is no success.
  auto real = install({"--skip-fix"});
  EXPECT_EQ(real.exitCode, 1) << real.err;
  EXPECT_EQ(real.out, head + kSingleResults);
  EXPECT_FALSE(stdfs::exists(repo.Sub("old1.cfg")));
  EXPECT_FALSE(stdfs::exists(repo.Sub("old2.cfg")));
  EXPECT_EQ(ReadFile(repo.Sub(".shared")), "seen root\n");
  EXPECT_EQ(ReadFile(repo.Sub("notes.txt")), "notes for alpha\n");
  EXPECT_FALSE(stdfs::exists(repo.Sub("broken.cfg")));
  EXPECT_FALSE(stdfs::exists(repo.Sub("beta.cfg")));
  EXPECT_FALSE(stdfs::exists(log));  // --skip-fix

  // Both files now exist, so they are patched rather than created, and the deletion block is gone
  // because nothing is left to delete. notes.txt holds its line twice since its generator appends
  // to what it reads.
  auto again = install({"--skip-fix"});
  EXPECT_EQ(again.out, head +
                           "🔧 Patched: .shared\n✨ Created: broken.cfg\n"
                           "   ⚠️  Error: failed to generate content: failed to call content "
                           "function: Error: cannot build (line 11)\n"
                           "🔧 Patched: notes.txt\n");
  EXPECT_EQ(ReadFile(repo.Sub("notes.txt")), "notes for alpha\nnotes for alpha\n");
}

// Splits text so that whole lines can be compared and counted. Blank lines are kept, a final
// newline adds no extra element, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(InstallCommand, MonorepoRunsEveryEntryOncePerLocation) {
  repo.Write("alpha.txt", "a\n");
  repo.Write("pkg/alpha.txt", "a\n");
  repo.Write("pkg/beta.txt", "b\n");
  repo.Write("pkg/beta.yml", "old\n");
  auto r = install({"--skip-fix"});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // broken.cfg, at both locations
  auto got = lines(r.out);
  // Guards the fixed indexes and iterator offsets below, which would run past the end on shorter
  // output.
  ASSERT_GE(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0], "📦 Found 2 project location(s)");
  // Takes elements 1 and 2, the location lines. Their order is not fixed, so they are sorted
  // first; "." sorts before "p", which puts the root at index 0.
  std::vector<std::string> locations(got.begin() + 1, got.begin() + 3);
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(locations[0], "   .: [alpha]");
  EXPECT_TRUE(locations[1] == "   pkg: [alpha beta]" || locations[1] == "   pkg: [beta alpha]")
      << locations[1];
  // .shared is rootOnly, yet it runs for both locations against the same root file: whichever
  // comes first creates it and the other patches it, so each line appears exactly once.
  for (const char* want :
       {"✨ Created: .shared", "🔧 Patched: .shared", "✨ Created: notes.txt",
        "✨ Created: pkg/notes.txt", "✨ Created: pkg/beta.cfg", "   ❌ Deleted: pkg/beta.yml"}) {
    EXPECT_EQ(std::count(got.begin(), got.end(), want), 1) << want << "\n" << r.out;
  }
  EXPECT_EQ(std::count(got.begin(), got.end(),
                       "   ⚠️  Error: failed to generate content: failed to call content "
                       "function: Error: cannot build (line 11)"),
            2);
  // Either location may write first, but the second must see the first one's line, or one of the
  // two would be lost.
  auto shared = ReadFile(repo.Sub(".shared"));
  EXPECT_TRUE(shared == "seen root\nseen sub\n" || shared == "seen sub\nseen root\n") << shared;
  // The generator must get the types as alpha, then beta, although the printed list above may show
  // either order.
  EXPECT_EQ(ReadFile(repo.Sub("pkg/notes.txt")), "notes for alpha,beta\n");
  EXPECT_EQ(ReadFile(repo.Sub("pkg/beta.cfg")), "beta\n");
  EXPECT_FALSE(stdfs::exists(repo.Sub("pkg/.shared")));
  EXPECT_FALSE(stdfs::exists(repo.Sub("pkg/beta.yml")));
  EXPECT_FALSE(stdfs::exists(repo.Sub("beta.cfg")));
}

TEST_F(InstallCommand, RunsFixAfterwardsWithAFreshConfiguration) {
  // The throwing entry would make the exit code 1, and this test needs a successful installation
  // first.
  dropBroken();
  repo.Write("alpha.txt", "a\n");
  auto r = install({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto at = r.out.find("\n✅ Installation complete\n\n🔧 Running fix operation...\n\n");
  EXPECT_NE(at, std::string::npos) << r.out;
  auto recorded = ReadFile(log);
  EXPECT_NE(recorded.find("alpha.txt"), std::string::npos) << recorded;
  // notes.txt did not exist before this run, so finding it in the log proves that the fix step
  // collected its files after the installation had written them.
  EXPECT_NE(recorded.find("notes.txt"), std::string::npos) << recorded;

  // From here on the recorder exits with 1, and that failure must become the exit code of install
  // itself.
  aside.Write("fail", "");
  repo.Write("more.txt", "m\n");
  auto failed = install({});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("fix operation failed: "), std::string::npos) << failed.err;
}

TEST_F(InstallCommand, NothingDetectedEndsWithoutFix) {
  repo.Write("readme.md", "x\n");
  auto r = install({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The exact comparison also rules out any result line. With no --skip-fix given, the missing log
  // below shows that the run stopped before the fix step.
  EXPECT_EQ(r.out, "⚠️  No project types detected\n");
  EXPECT_FALSE(stdfs::exists(log));
}

TEST(InstallCommandErrors, OutsideARepositoryFailsBeforeLoading) {
  // Deliberately no InitGitRepo. The test holds only while the temporary directory does not itself
  // lie inside a git repository.
  TempDir t;
  auto r = RunQuillmere({"install"}, t.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("failed to get git root: "), std::string::npos) << r.err;
}

// The built-in generators, end to end. Its JSON files need no bindings.
TEST(InstallDefaults, VscodeFilesFromTheBuiltInConfiguration) {
  TempDir repo;
  InitGitRepo(repo.path());
  repo.Write("doc.typ", "= Title\n");
  auto r = RunQuillmere({"install", "--skip-fix"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("📦 Found 1 project location(s)\n   .: [typst-project]\n"), std::string::npos)
      << r.out;
  // Searching for both lines as one string also requires them to be adjacent and in this order.
  EXPECT_NE(r.out.find("✨ Created: .vscode/extensions.json\n✨ Created: .vscode/settings.json\n"),
            std::string::npos)
      << r.out;
  // Compares the whole file, so entry order, the two-space indent and the final newline all count.
  // A change to the built-in list has to be repeated here.
  EXPECT_EQ(ReadFile(repo.Sub(".vscode/extensions.json")), R"golden({
  "recommendations": [
    "christian-kohler.path-intellisense",
    "dbaeumer.vscode-eslint",
    "EditorConfig.EditorConfig",
    "github.vscode-github-actions",
    "GitHub.vscode-pull-request-github",
    "streetsidesoftware.code-spell-checker",
    "usernamehw.errorlens"
  ]
}
)golden");
  // The keys under search.exclude are not in alphabetical order, so this also pins the order in
  // which they are written out.
  EXPECT_EQ(ReadFile(repo.Sub(".vscode/settings.json")), R"golden({
  "errorLens.enabledDiagnosticLevels": [
    "warning",
    "error"
  ],
  "errorLens.excludeBySource": [
    "cSpell",
    "Grammarly",
    "eslint"
  ],
  "explorer.fileNesting.enabled": true,
  "explorer.fileNesting.expand": false,
  "explorer.fileNesting.patterns": {
    "*.css": "${capture}.css.map, ${capture}.min.css, ${capture}.module.css",
    "*.go": "${capture}_test.go",
    "*.ts": "${capture}.js, ${capture}.d.ts, ${capture}.test.ts, ${capture}.spec.ts",
    "*.tsx": "${capture}.test.tsx, ${capture}.spec.tsx, ${capture}.stories.tsx",
    ".env": "*.env, .env.*, .envrc, env.d.ts",
    ".gitignore": ".gitattributes, .gitmodules, .gitmessage, .mailmap, .git-blame*, .dockerignore",
    "cargo.toml": "cargo.lock, rust-toolchain.toml, rustfmt.toml, .rustfmt.toml, clippy.toml",
    "go.mod": "go.sum, .golangci.yaml, .golangci.yml",
    "go.work": "go.work.sum",
    "readme*": "authors, changelog*, code_of_conduct*, contributing*, license*, security*"
  },
  "search.exclude": {
    "**/.git": true,
    "**/node_modules": true,
    "**/dist": true,
    "**/build": true,
    "**/out": true,
    "**/coverage": true,
    "**/.next": true,
    "**/.nuxt": true,
    "**/.turbo": true,
    "**/.cache": true,
    "**/vendor": true,
    "**/bin": true,
    "**/target": true,
    "**/.venv": true,
    "**/__pycache__": true,
    "**/*.min.js": true,
    "**/*.map": true,
    "**/pnpm-lock.yaml": true,
    "**/package-lock.json": true,
    "**/yarn.lock": true,
    "**/go.sum": true,
    "**/.github": false
  }
}
)golden");
}

TEST(InstallDefaults, GitignoreAndEditorconfigFromTheBuiltInConfiguration) {
  TempDir repo;
  InitGitRepo(repo.path());
  repo.Write("doc.typ", "= Title\n");
  // Stands for a user's own rules, which must survive as an unbroken block next to the generated
  // patterns.
  repo.Write(".gitignore", "# Mine\nsecret.txt\n");
  repo.Write(".babelrc", "{}");
  auto r = RunQuillmere({"install", "--skip-fix"}, repo.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("✨ Created: .editorconfig\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("🔧 Patched: .gitignore\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("🗑️  Deleted configuration files\n   ❌ Deleted: .babelrc\n"),
            std::string::npos)
      << r.out;
  // A failed entry prints its error in the normal output, so that is searched in addition to the
  // exit code.
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  auto gitignore = ReadFile(repo.Sub(".gitignore"));
  EXPECT_NE(gitignore.find("# Mine\nsecret.txt\n"), std::string::npos) << gitignore;
  EXPECT_NE(gitignore.find("**/node_modules/"), std::string::npos) << gitignore;
  auto editorconfig = ReadFile(repo.Sub(".editorconfig"));
  // Only fragments are checked, so other parts of the generated text can change without touching
  // this test.
  EXPECT_NE(editorconfig.find("root"), std::string::npos) << editorconfig;
  EXPECT_NE(editorconfig.find("[*.md]"), std::string::npos) << editorconfig;
  // A second run reads its own output back unchanged.
  auto again = RunQuillmere({"install", "--skip-fix"}, repo.path());
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // Unlike the fixture's appending generators, the built-in ones must not add their content again
  // when they find it in place. The first run's text serves as the reference.
  EXPECT_EQ(ReadFile(repo.Sub(".gitignore")), gitignore);
  EXPECT_EQ(ReadFile(repo.Sub(".editorconfig")), editorconfig);
}

}  // namespace
}  // namespace quillmere

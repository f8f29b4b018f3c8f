// The `presets` global end to end: the built-in configuration is untouched,
// the seven-linter example of docs/presets.md runs its real tools (Debian's
// shellcheck, shfmt, yamllint, black and flake8; prettier, markdownlint-cli2
// and eslint from tests/presets/node_modules, installed by scripts/bootstrap)
// with the same findings and fixed bytes as the tools run directly, editing
// a tool's configuration file reruns it, and the presets whose tools cannot
// be installed here yield the commands the presets page lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::ReadFile;
using testing::RunCmd;
using testing::RunQuillmere;
using testing::TempDir;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The example of the presets page, exactly as the guide shows it.
std::string docsExample() {
  auto doc = lines(ReadFile(testing::SourceDir() + "/docs/presets.md"));
  auto at = std::find(doc.begin(), doc.end(), "<!-- example: seven-linters -->");
  at = std::find(at, doc.end(), "<!-- file: quillmere.ts -->");
  at = std::find(at, doc.end(), "```ts");
  std::string text;
  for (++at; at != doc.end() && *at != "```"; ++at) text += *at + "\n";
  return text;
}

std::vector<std::string> toolPath() {
  const char* path = std::getenv("PATH");
  return {"PATH=" + testing::SourceDir() +
          "/tests/presets/node_modules/.bin:" + (path ? path : "/usr/bin:/bin")};
}

// The files of the fixture repositories: one with findings for every tool,
// one every tool passes.
const std::map<std::string, std::string> kDirty = {
    {"scripts/bad.sh", "#!/bin/sh\necho $1\nif true;   then\necho  x\nfi\n"},
    {"scripts/ok.sh", "#!/bin/sh\necho \"ok\"\n"},
    {"conf/bad.yaml", "a: 1\na: 2\nkey:   value\n"},
    {"py/bad.py", "import os\nx=1\n"},
    {"web/data.json", "{\"a\":1,\n\"b\":[1,2]}\n"},
    {"web/app.js", "let x = 1\nconsole.log(x)\n"},
    {"README.md", "# Title\nSome text\n* item\n# Second\n"},
    {"eslint.config.mjs",
     "export default [{ files: [\"**/*.js\"], rules: { \"prefer-const\": \"error\" } }];\n"},
};
const std::map<std::string, std::string> kClean = {
    {"scripts/ok.sh", "#!/bin/sh\necho \"ok\"\n"},
    {"conf/ok.yaml", "---\na: 1\n"},
    {"py/ok.py", "X = 1\n"},
    {"web/ok.json", "{ \"a\": 1 }\n"},
    {"web/app.js", "const x = 1;\nconsole.log(x);\n"},
    {"README.md", "# Title\n\nSome text.\n"},
    {"eslint.config.mjs",
     "export default [{ files: [\"**/*.js\"], rules: { \"prefer-const\": \"error\" } }];\n"},
};

struct Repo {
  explicit Repo(const std::map<std::string, std::string>& files, const std::string& config) {
    testing::InitGitRepo(dir.path());
    for (const auto& [path, text] : files) dir.Write(path, text);
    dir.Write("quillmere.ts", config);
  }
  testing::CmdResult quillmere(std::vector<std::string> args) const {
    auto env = toolPath();
    env.push_back("QUILLMERE_CACHE_DIR=" + cache.path());
    return RunQuillmere(args, dir.path(), env);
  }
  testing::CmdResult direct(std::vector<std::string> argv,
                            const std::vector<std::string>& files) const {
    argv.insert(argv.end(), files.begin(), files.end());
    // A home of its own, as quillmere's runs get: no user configuration.
    auto env = toolPath();
    env.push_back("HOME=" + home.path());
    env.push_back("XDG_CONFIG_HOME");
    // Some tools colour their output whenever CI is set, terminal or not;
    // the report shows their lines without colour.
    env.push_back("CI");
    return RunCmd(argv, dir.path(), env);
  }
  TempDir dir, cache, home;
};

// The seven tools of the example plus eslint: the tool key, the command
// with its arguments as run directly (the files follow), the fix command
// (empty: lint only), the fixture files the tool handles, and a change of
// its configuration file that keeps the clean fixture passing.
struct Case {
  std::string key;
  std::vector<std::string> lint, fix, dirtyFiles;
  std::string configFile, configText;
};
const std::vector<Case> kCases = {
    {"shellcheck",
     {"shellcheck"},
     {},
     {"scripts/bad.sh", "scripts/ok.sh"},
     ".shellcheckrc",
     "disable=SC2034\n"},
    {"shfmt",
     {"shfmt", "-d"},
     {"shfmt", "-w"},
     {"scripts/bad.sh", "scripts/ok.sh"},
     ".editorconfig",
     "root = true\n"},
    {"yamllint", {"yamllint"}, {}, {"conf/bad.yaml"}, ".yamllint", "extends: relaxed\n"},
    {"black",
     {"black", "--check", "--diff"},
     {"black"},
     {"py/bad.py"},
     "pyproject.toml",
     "[tool.black]\nline-length = 100\n"},
    {"flake8", {"flake8"}, {}, {"py/bad.py"}, ".flake8", "[flake8]\nmax-line-length = 100\n"},
    {"prettier",
     {"prettier", "--check"},
     {"prettier", "--write"},
     {"README.md", "conf/bad.yaml", "eslint.config.mjs", "quillmere.ts", "web/app.js",
      "web/data.json"},
     ".prettierrc",
     "{}\n"},
    {"markdownlint",
     {"markdownlint-cli2"},
     {"markdownlint-cli2", "--fix"},
     {"README.md"},
     ".markdownlint.json",
     "{}\n"},
    {"eslint",
     {"eslint", "--no-warn-ignored"},
     {"eslint", "--no-warn-ignored", "--fix"},
     {"eslint.config.mjs", "quillmere.ts", "web/app.js"},
     "eslint.config.mjs",
     "export default [{ files: [\"**/*.js\"], rules: { \"prefer-const\": \"error\", \"no-var\": "
     "\"error\" } }];\n"},
};

// The example with eslint added, for the cases beyond the seven.
std::string withEslint(std::string example) {
  auto at = example.find("\"markdownlint\"");
  EXPECT_NE(at, std::string::npos) << example;
  return example.insert(at, "\"eslint\", ");
}

std::string cacheLine(const std::string& out) {
  std::smatch m;
  static const std::regex re("📊 Cache: ([0-9]+) cached, ([0-9]+) checked");
  return std::regex_search(out, m, re) ? m[1].str() + "/" + m[2].str() : "none";
}

TEST(Presets, BuiltInConfigurationIsUnchanged) {
  // Captured from the program as it was before presets existed.
  TempDir t;
  auto r = RunQuillmere({"config", "show"}, t.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadFile(testing::SourceDir() + "/tests/presets/builtin-config-show.json"));
}

TEST(Presets, ExampleFitsInTwelveLines) {
  auto example = docsExample();
  EXPECT_LE(lines(example).size(), 12u) << example;
  EXPECT_NE(example.find("presets.add("), std::string::npos) << example;
}

TEST(Presets, LintFindsWhatTheToolsFindDirectly) {
  Repo repo(kDirty, withEslint(docsExample()));
  auto plan = repo.quillmere({"lint", "--explain"});
  ASSERT_NE(plan.out.find("🔧 Matched tools: black, eslint, flake8, markdownlint, prettier, "
                          "shellcheck, shfmt, yamllint\n"),
            std::string::npos)
      << plan.out << plan.err;
  // One tool at a time: a failed group stops the tools queued behind it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    auto run = repo.quillmere({"lint", "--tools", c.key});
    auto direct = repo.direct(c.lint, c.dirtyFiles);
    // Every fixture file set has a finding for its tool, and the report says so.
    EXPECT_NE(direct.exitCode, 0) << direct.out << direct.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("❌ " + c.key + " ("), std::string::npos) << run.out;
    // Every line the tool printed is in the report; diff headers carry times.
    auto printed = lines(direct.out);
    for (const auto& l : lines(direct.err)) printed.push_back(l);
    for (const auto& l : printed) {
      if (l.empty() || l.starts_with("--- ") || l.starts_with("+++ ")) continue;
      EXPECT_NE(run.out.find("     │ " + l + "\n"), std::string::npos) << l << "\n" << run.out;
    }
  }
}

TEST(Presets, FixWritesWhatTheToolsWriteDirectly) {
  const std::string config = withEslint(docsExample());
  for (const auto& c : kCases) {
    if (c.fix.empty()) continue;
    SCOPED_TRACE(c.key);
    Repo viaQuillmere(kDirty, config), direct(kDirty, config);
    auto fixed = viaQuillmere.quillmere({"fix", "--tools", c.key});
    EXPECT_NE(fixed.out.find(c.key + " ("), std::string::npos) << fixed.out << fixed.err;
    direct.direct(c.fix, c.dirtyFiles);
    bool changed = false;
    for (const auto& [path, before] : kDirty) {
      auto want = ReadFile(direct.dir.Sub(path));
      EXPECT_EQ(ReadFile(viaQuillmere.dir.Sub(path)), want) << path;
      changed = changed || want != before;
    }
    EXPECT_TRUE(changed) << "the fixture gives " << c.key << " nothing to fix";
  }
}

TEST(Presets, EditingAToolsConfigurationFileRerunsIt) {
  Repo repo(kClean, withEslint(docsExample()));
  auto first = repo.quillmere({"lint"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    // An earlier case's file may concern this tool too (.editorconfig is
    // shfmt's and Prettier's): settle the cache first.
    (void)repo.quillmere({"lint", "--tools", c.key});
    auto cached = repo.quillmere({"lint", "--tools", c.key});
    EXPECT_TRUE(cacheLine(cached.out).ends_with("/0")) << cached.out;
    repo.dir.Write(c.configFile, c.configText);
    auto rerun = repo.quillmere({"lint", "--tools", c.key});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out;
    EXPECT_TRUE(cacheLine(rerun.out).starts_with("0/")) << rerun.out;
  }
}

TEST(Presets, ExcludesKeepFilesFromTheRealTool) {
  Repo repo(kDirty, R"(function getConfig(config: config.Config): config.Config {
    return presets.add(config, [["shellcheck", { app: "shell", excludes: ["scripts/bad.*"] }]]);
  })");
  // bad.sh has findings (see LintFindsWhatTheToolsFindDirectly); named or
  // not, it never reaches shellcheck.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"lint"}, {"lint", "scripts/bad.sh", "scripts/ok.sh"}}) {
    auto r = repo.quillmere(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("✅ shellcheck ("), std::string::npos) << r.out;
  }
  auto plan = repo.quillmere({"lint", "--explain=detailed"});
  EXPECT_NE(plan.out.find("  │  Excluded (1):\n  │    • scripts/bad.sh\n"), std::string::npos)
      << plan.out;
}

TEST(Presets, OptionsAndMistakes) {
  TempDir t;
  t.Write("layer.ts", R"(function getConfig(config: config.Config): config.Config {
    return presets.add(config, [
      ["shfmt", { args: ["-i", "2"], only: ["fix"], priority: 3, excludes: ["vendor/**"] }],
      presets.shellcheck({ globs: ["bin/*"], key: "sc-bin", app: "shell", invalidateOn: [".sc"] }),
      ["golangciLint", { args: ["-v"] }],
    ], { workingDir: "cwd" });
  })");
  auto r = RunQuillmere({"config", "show", "--config", "layer.ts"}, t.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  auto shfmt = j["tools"]["shfmt"]["operations"];
  EXPECT_FALSE(shfmt.contains("lint"));
  // Extra arguments go before the file list.
  EXPECT_EQ(shfmt["fix"]["args"], nlohmann::json::array({"-w", "-i", "2", "{files}"}));
  EXPECT_EQ(shfmt["fix"]["priority"], 3);
  EXPECT_EQ(shfmt["fix"]["workingDir"], "cwd");
  EXPECT_EQ(shfmt["fix"]["exclude"], nlohmann::json::array({"vendor/**"}));
  auto sc = j["tools"]["sc-bin"]["operations"]["lint"];
  EXPECT_EQ(sc["globs"], nlohmann::json::array({"bin/*"}));
  EXPECT_FALSE(sc.contains("exclude"));
  EXPECT_EQ(sc["invalidateOn"], nlohmann::json::array({".shellcheckrc", "shellcheckrc", ".sc"}));
  EXPECT_EQ(j["apps"]["shellcheck"], nlohmann::json::parse(R"({"shell":{"name":"shellcheck"}})"));
  EXPECT_EQ(j["projectTypes"]["sc-bin-files"]["markers"], nlohmann::json::array({"bin/*"}));
  // Without a file list, extra arguments come last.
  EXPECT_EQ(j["tools"]["golangci-lint"]["operations"]["fix"]["args"],
            nlohmann::json::array({"run", "--fix", "-v"}));
  // The shared working directory replaces golangci-lint's own.
  EXPECT_EQ(j["tools"]["golangci-lint"]["operations"]["lint"]["workingDir"], "cwd");
  EXPECT_EQ(j["tools"]["golangci-lint"]["projectTypes"], nlohmann::json::array({"golang-package"}));
  EXPECT_EQ(j["tools"].size(), 5u);  // with the two built-in echo tools

  const std::vector<std::pair<std::string, std::string>> mistakes = {
      {"presets.add(config, [\"shelcheck\"])",
       "presets: unknown preset \"shelcheck\"; known: shellcheck, "},
      {"presets.add(config, [[\"shfmt\", { glob: [] }]])",
       "presets: shfmt: unknown option \"glob\""},
      {"presets.yamllint({ app: \"binary\" })",
       "presets: yamllint: app must be \"managed\" or \"shell\""},
      {"presets.shellcheck({ only: [\"fix\"] })",
       "presets: shellcheck: no operation left (only: fix)"},
      {"presets.add(config, [42])", "presets: each item must be a preset name"},
      {"presets.shfmt({ excludes: \"vendor/**\" })",
       "presets: shfmt: excludes must be a list of texts"},
  };
  for (const auto& [call, message] : mistakes) {
    t.Write("bad.js", "function getConfig(config) { return " + call + " }");
    auto bad = RunQuillmere({"config", "show", "--config", "bad.js"}, t.path());
    EXPECT_EQ(bad.exitCode, 1) << call;
    EXPECT_NE(bad.err.find(message), std::string::npos) << call << "\n" << bad.err;
  }
}

// Expands one {a,b} group of a documented file name.
std::vector<std::string> expandBraces(const std::string& s) {
  auto open = s.find('{'), close = s.find('}');
  if (open == std::string::npos || close == std::string::npos) return {s};
  std::vector<std::string> out;
  std::stringstream alts(s.substr(open + 1, close - open - 1));
  for (std::string a; std::getline(alts, a, ',');)
    out.push_back(s.substr(0, open) + a + s.substr(close + 1));
  return out;
}

std::vector<std::string> backticked(const std::string& cell) {
  std::vector<std::string> out;
  static const std::regex re("`([^`]*)`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), re), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// Each preset, as `config show` prints it, against its row of the table of
// the presets page: apps, globs, the lint and fix commands, invalidating files.
TEST(Presets, EveryPresetMatchesItsDocumentedRow) {
  TempDir t;
  t.Write("all.js", "function getConfig(config) { return presets.add(config, presets.names()) }");
  auto r = RunQuillmere({"config", "show", "--config", "all.js"}, t.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);

  std::set<std::string> documented;
  for (const auto& row : lines(ReadFile(testing::SourceDir() + "/docs/presets.md"))) {
    if (!row.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    for (std::string c; std::getline(in, c, '|');) cells.push_back(c);
    if (cells.size() != 6) continue;
    const std::string name = backticked(cells[0]).at(0);
    SCOPED_TRACE(name);
    documented.insert(name);
    ASSERT_TRUE(j["tools"].contains(name));
    auto ops = j["tools"][name]["operations"];
    const std::string command = ops["lint"]["command"];

    auto app = j["apps"][command];
    if (cells[1].find("pinned binary") != std::string::npos) {
      EXPECT_TRUE(app.contains("binary")) << app;
    } else {
      auto kind = cells[1].find("uvx") != std::string::npos ? "uvx" : "pnpm";
      auto pkg = backticked(cells[1]).at(0);
      EXPECT_EQ(app[kind]["packageName"], pkg) << app;
      EXPECT_NE(cells[1].find(" " + app[kind]["version"].get<std::string>()), std::string::npos);
    }

    std::vector<std::string> globs;
    for (const auto& g : backticked(cells[2]))
      if (g.find('*') != std::string::npos) globs.push_back(g);
    if (!globs.empty()) {
      EXPECT_EQ(ops["lint"]["globs"], nlohmann::json(globs));
    }

    for (const auto& [type, cell] : {std::pair{"lint", cells[3]}, std::pair{"fix", cells[4]}}) {
      auto shown = backticked(cell);
      if (shown.empty()) {
        EXPECT_FALSE(ops.contains(type)) << type;
        continue;
      }
      ASSERT_TRUE(ops.contains(type)) << type;
      std::string line = ops[type]["command"];
      for (const auto& a : ops[type]["args"]) line += " " + a.get<std::string>();
      auto want = shown[0];
      if (auto at = want.find("FILES"); at != std::string::npos) want.replace(at, 5, "{files}");
      EXPECT_EQ(line, want) << type;
      EXPECT_EQ(ops[type]["mode"],
                cells[2].find("whole project") != std::string::npos ? "whole-project" : "batch");
    }

    std::set<std::string> invalidating;
    for (const auto& f : backticked(cells[5]))
      for (const auto& e : expandBraces(f)) invalidating.insert(e);
    std::set<std::string> actual;
    if (ops["lint"].contains("invalidateOn"))
      for (const auto& f : ops["lint"]["invalidateOn"]) actual.insert(f.get<std::string>());
    for (const auto& f : invalidating) EXPECT_TRUE(actual.contains(f)) << f;
    if (cells[5].find("every") == std::string::npos) {
      EXPECT_EQ(actual, invalidating);
    }
  }
  std::set<std::string> all;
  for (auto it = j["tools"].begin(); it != j["tools"].end(); ++it)
    if (!it.key().starts_with("echo")) all.insert(it.key());
  EXPECT_EQ(documented, all);
}

}  // namespace
}  // namespace quillmere

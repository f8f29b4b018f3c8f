// The built-in init generators, run through the real engine: the built-in
// configuration is loaded in a temporary repository and each generator is
// called with a context, as install does.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/loader.hpp"
#include "config/model_json.hpp"
#include "support/support.hpp"

namespace quillmere::config {
namespace {

using nlohmann::ordered_json;
using testing::TempDir;

class GeneratorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path().string();
    testing::InitGitRepo(repo_.path());
    ASSERT_EQ(::chdir(repo_.path().c_str()), 0);
    ::setenv("QUILLMERE_CACHE_DIR", cache_.path().c_str(), 1);
    ::unsetenv("npm_config_registry");
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(oldCwd_.c_str()), 0);
    ::unsetenv("QUILLMERE_CACHE_DIR");
    ::unsetenv("npm_config_registry");
  }

  LoadedConfig load(const std::vector<std::string>& paths = {}) {
    auto loaded = loadConfigWithPaths(paths, "qm");
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
    return loaded ? std::move(*loaded) : LoadedConfig{};
  }

  // Runs the generator of one init entry for an existing file's text.
  std::string generate(const LoadedConfig& loaded, const std::string& name,
                       const std::string& existing, bool isRoot = true) {
    auto it = loaded.config.Init.find(name);
    if (it == loaded.config.Init.end() || !it->second.Content) {
      ADD_FAILURE() << "no generator for " << name;
      return {};
    }
    ordered_json context = {
        {"projectTypes", ordered_json::array()},
        {"rootPath", repo_.path()},
        {"cwdPath", repo_.path()},
        {"isRoot", isRoot},
        {"existingContent", existing},
        {"originalContent", existing},
        {"existingPath", repo_.path() + "/" + name},
    };
    auto r = it->second.Content->Call(context);
    if (!r) {
      ADD_FAILURE() << name << ": " << r.error().message();
      return {};
    }
    return *r;
  }

  TempDir repo_;
  TempDir cache_;
  std::string oldCwd_;
};

// "# name" blocks of a grouped ignore file, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> ignoreBlocks(
    const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.rfind("# ", 0) == 0) {
      blocks.push_back({line.substr(2), {}});
    } else if (!line.empty()) {
      if (blocks.empty()) blocks.push_back({"", {}});
      blocks.back().second.push_back(line);
    }
  }
  return blocks;
}

TEST_F(GeneratorsTest, IgnoreFilesMergeIntoTheBuiltInGroups) {
  auto loaded = load();
  const std::string existing =
      "local.txt\n"
      ".idea/\n"
      "\n"
      "# Build outputs\n"
      "my-out/\n"
      "**/dist/\n"
      "\n"
      "# quillmere >>>\n"
      "managed-line\n"
      "# quillmere <<<\n"
      "# Mine\n"
      "foo\n"
      "  foo\n"
      "foo\n";
  for (const char* name : {".gitignore", ".dockerignore"}) {
    SCOPED_TRACE(name);
    std::string out = generate(loaded, name, existing);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(out.find("managed-line"), std::string::npos);
    EXPECT_EQ(out.find("quillmere >>>"), std::string::npos);

    auto blocks = ignoreBlocks(out);
    std::vector<std::string> names;
    for (const auto& b : blocks) names.push_back(b.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Build outputs", "Cache & temporary files", "Dependencies",
                                        "Environment", "Golang specific", "IDE & OS", "Logs",
                                        "Other", "Security & Secrets", "Testing", "Mine"}));
    ASSERT_EQ(blocks.size(), 11u);
    // Header-less first lines continue the last built-in group.
    const auto& testing = blocks[9].second;
    ASSERT_GE(testing.size(), 2u);
    EXPECT_EQ(testing[testing.size() - 2], "local.txt");
    EXPECT_EQ(testing.back(), ".idea/");
    // A group of a built-in name adds its lines there, without repeats.
    const auto& build = blocks[0].second;
    EXPECT_EQ(build.back(), "my-out/");
    EXPECT_EQ(std::count(build.begin(), build.end(), "**/dist/"), 1);
    EXPECT_EQ(blocks[10].second, (std::vector<std::string>{"foo", "  foo"}));
  }
  // Without an existing file: the ten built-in groups only.
  EXPECT_EQ(ignoreBlocks(generate(loaded, ".gitignore", "")).size(), 10u);
}

TEST_F(GeneratorsTest, EditorconfigMergesKnownSectionsOnly) {
  auto loaded = load();
  const std::string existing =
      "root = false\n"
      "[*.{yml,yaml,json}]\n"
      "custom = yes\n"
      "indent_size = 4\n"
      "[python]\n"
      "x = 1\n"
      "[*]\n"
      "charset = latin1\n";
  std::string out = generate(loaded, ".editorconfig", existing, true);
  EXPECT_EQ(out.rfind("root = true\n\n[*]\ncharset                  = utf-8\n", 0), 0u) << out;
  EXPECT_EQ(out.find("[python]"), std::string::npos);
  EXPECT_EQ(out.find("latin1"), std::string::npos);
  EXPECT_TRUE(out.ends_with(
      "\n\n[*.{yml,yaml,json}]\ncustom       = yes\nindent_size  = 2\nindent_style = space\n"))
      << out;
  EXPECT_NE(out.find("[*.{js,cjs,mjs,ts,cts,mts,tsx,ctsx,mtsx,scss}]\n"), std::string::npos);
  EXPECT_NE(out.find("[COMMIT_EDITMSG]\nmax_line_length = 0\n"), std::string::npos);

  std::string fresh = generate(loaded, ".editorconfig", "", false);
  EXPECT_EQ(fresh.rfind("root = false\n\n[*]\n", 0), 0u) << fresh;
  EXPECT_TRUE(fresh.ends_with("[*.{yml,yaml,json}]\nindent_size  = 2\nindent_style = space\n"))
      << fresh;
}

TEST_F(GeneratorsTest, NpmrcWritesTheRegistryOnlyWhenNpmNamesOne) {
  const std::string withoutRegistry =
      "audit=true\naudit-level=high\nauto-install-peers=true\nsave-prefix=\nstrict-ssl="
      "true\nunsafe-perm=false\n";
  {
    auto loaded = load();
    EXPECT_EQ(generate(loaded, ".npmrc", "registry=http://old.invalid/\nfoo=bar\n"),
              withoutRegistry);
  }
  ::setenv("npm_config_registry", "http://registry.test.invalid/", 1);
  auto loaded = load();
  EXPECT_EQ(generate(loaded, ".npmrc", ""),
            "audit=true\naudit-level=high\nauto-install-peers=true\nregistry=http://"
            "registry.test.invalid/\n"
            "save-prefix=\nstrict-ssl=true\nunsafe-perm=false\n");
}

TEST_F(GeneratorsTest, LefthookKeepsCommandsAndAddsTheFixCommand) {
  auto loaded = load();
  const std::string existing =
      "pre-commit:\n"
      "  parallel: true\n"
      "  commands:\n"
      "    lint:\n"
      "      run: make lint\n"
      "pre-push:\n"
      "  commands:\n"
      "    test:\n"
      "      run: make test\n";
  EXPECT_EQ(generate(loaded, "lefthook.yaml", existing),
            "pre-commit:\n"
            "  commands:\n"
            "    lint:\n"
            "      run: make lint\n"
            "    quillmere-fix:\n"
            "      run: qm fix\n"
            "pre-push:\n"
            "  commands:\n"
            "    test:\n"
            "      run: make test\n");
  EXPECT_EQ(generate(loaded, "lefthook.yaml", ""),
            "pre-commit:\n  commands:\n    quillmere-fix:\n      run: qm fix\n");
}

TEST_F(GeneratorsTest, JsonAndYamlGenerators) {
  auto loaded = load();
  std::string ext = generate(
      loaded, ".vscode/extensions.json",
      R"({"recommendations": ["zeta.ext", "usernamehw.errorlens", "aaa.ext"], "other": 1})");
  ASSERT_TRUE(ext.ends_with("}\n"));
  auto doc = ordered_json::parse(ext);
  EXPECT_EQ(doc["other"], 1);
  EXPECT_EQ(doc["recommendations"],
            ordered_json::parse(
                R"(["aaa.ext", "christian-kohler.path-intellisense", "dbaeumer.vscode-eslint",
              "EditorConfig.EditorConfig", "github.vscode-github-actions", "GitHub.vscode-pull-request-github",
              "streetsidesoftware.code-spell-checker", "usernamehw.errorlens", "zeta.ext"])"));
  EXPECT_NE(ext.find("\n  \"recommendations\": [\n    \"aaa.ext\",\n"), std::string::npos) << ext;

  EXPECT_EQ(
      generate(loaded, "pnpm-workspace.yaml",
               "packages:\n  - apps/*\nonlyBuiltDependencies:\n  - esbuild\n"),
      "packages:\n- apps/*\nonlyBuiltDependencies:\n- esbuild\n"
      "enableGlobalVirtualStore: true\nenablePrePostScripts: false\nhoistPattern: []\n"
      "ignorePatchFailures: false\noptimisticRepeatInstall: true\nresolutionMode: lowest-direct\n"
      "verifyDepsBeforeRun: install\n");

  EXPECT_EQ(generate(loaded, ".golangci.yaml", "linters:\n  enable:\n    - errcheck\nversion: 1\n"),
            "linters:\n  enable:\n  - errcheck\nversion: \"2\"\n");
  EXPECT_EQ(generate(loaded, ".golangci.yaml", ""), "version: \"2\"\n");
  EXPECT_EQ(generate(loaded, "hadolint.yaml", "ignored:\n  - DL3008\n"), "ignored:\n- DL3008\n");

  std::string checker = generate(loaded, ".editorconfig-checker.json",
                                 R"({"Exclude": ["x"], "Disable": {"MaxLineLength": true}})");
  EXPECT_EQ(checker,
            "{\n  \"Exclude\": [\n    \"x\"\n  ],\n  \"Disable\": {\n    \"MaxLineLength\": true\n "
            " }\n}\n");
}

std::set<std::string> keysOf(const ordered_json& j) {
  std::set<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.insert(k);
  return keys;
}

TEST_F(GeneratorsTest, ShowListsTheBuiltInConfiguration) {
  auto loaded = load();
  std::string builtIn = EncodeShow(loaded.config);
  auto show = ordered_json::parse(builtIn);
  EXPECT_EQ(keysOf(show["apps"]),
            (std::set<std::string>{"dotenv-linter", "echo", "editorconfig-checker", "golangci-lint",
                                   "hadolint", "lefthook", "mmdc", "protolint", "shellcheck",
                                   "shfmt", "slidev", "spectral", "tflint", "typst", "typstyle",
                                   "utpm", "yamllint"}));
  EXPECT_EQ(show["init"].size(), 14u);
  EXPECT_EQ(keysOf(show["initCommands"]), (std::set<std::string>{"lefthook"}));
  EXPECT_EQ(keysOf(show["projectTypes"]),
            (std::set<std::string>{"golang-package", "npm-package", "pnpm-package",
                                   "terraform-project", "typst-project"}));
  EXPECT_EQ(keysOf(show["tools"]), (std::set<std::string>{"echo", "echo2"}));
  EXPECT_EQ(
      show["gitHooks"].dump(),
      R"({"enabled":true,"hooks":{"pre-commit":{"run":["fix"],"fileScoped":true},"pre-push":{"run":["lint"]}}})");

  // A user layer that passes on a shallow copy changes nothing.
  repo_.Write("quillmere.ts", "function getConfig(config: any) { return {...config}; }\n");
  auto copied = load();
  EXPECT_EQ(EncodeShow(copied.config), builtIn);
  EXPECT_EQ(copied.config.Init.size(), 14u);
  EXPECT_EQ(generate(copied, ".golangci.yaml", ""), "version: \"2\"\n");
}

}  // namespace
}  // namespace quillmere::config

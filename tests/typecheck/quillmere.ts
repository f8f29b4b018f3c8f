// A realistic configuration layer that touches every global the type
// definitions declare; type-checked against defaults/config.d.ts.

const f: Facts = facts();
const os: SysList.OsType = f.os;
const arch: SysList.ArchType = f.arch;
console.log("configuring", f.packageName, "in", f.projectRoot, "for", os, arch, f.isInGitRepo, f.isMonorepo);

const shellFiles = ["**/*.sh", "**/*.bash"];

const shellcheck: config.Tool = {
  name: "ShellCheck",
  operations: {
    lint: {
      command: "shellcheck",
      args: ["--format=gcc", "{files}"],
      mode: "batch",
      globs: shellFiles,
      priority: 10,
      workingDir: "root",
      invalidateOn: [".shellcheckrc"],
      exclude: ["vendor/**"],
    },
  },
};

const typstyle: config.Tool = {
  name: "typstyle",
  projectTypes: ["typst-project"],
  operations: {
    fix: { command: "typstyle", args: ["-i", "{file}"], mode: "per-file", globs: ["**/*.typ"], rootOnly: false },
    lint: { command: "typstyle", args: ["--check", "{root}"], mode: "whole-project", globs: ["**/*.typ"], workingDir: "project-root" },
  },
};

const makeApp: BinManager.App = { shell: { name: "make", args: ["-s"], env: { MAKEFLAGS: "-j2" } } };
const ruff: BinManager.App = { uvx: { packageName: "ruff", version: "0.8.0" } };
const markdownlint: BinManager.App = { pnpm: { packageName: "markdownlint-cli2", version: "0.17.0" } };
const pin: BinManager.BinaryOsArchInfo = {
  url: "https://example.org/releases/tool-linux-amd64.tar.gz",
  hash: "0000000000000000000000000000000000000000000000000000000000000000",
  hashType: "sha256",
  contentType: "tar.gz",
  binaryPath: "tool",
};
const binaries: BinManager.MapOfBinaries = { linux: { amd64: pin } };
const tool: BinManager.App = { required: false, binary: { binaries } };

const ignoreFile: config.ConfigInit = {
  rootOnly: true,
  otherFileNameList: [".ignore"],
  projectTypes: [],
  content(context: config.ConfigContext): string {
    const { groups, groupOrder } = tools.Ignore.parse(context.existingContent ?? "");
    const extra: tools.Ignore.IgnoreMap = { Generated: ["**/gen/"] };
    const merged: tools.Ignore.IgnoreMap = { ...groups, ...extra };
    const result: tools.Ignore.ParseResult = { groups: merged, groupOrder: [...groupOrder, "Generated"] };
    return tools.Ignore.stringify(result.groups, result.groupOrder) + "\n";
  },
};

const formatFiles: config.MapOfConfigInit = {
  ".custom-ignore": ignoreFile,
  ".markdownlint.yaml": {
    content: (context) => YAML.stringify({ ...YAML.parse(context.originalContent ?? ""), default: true }),
  },
  "pyproject.toml": {
    content: (context) => {
      const doc = context.existingContent ? TOML.parse(context.existingContent) : {};
      return TOML.stringify({ ...doc, tool: { ruff: { "line-length": 120 } } });
    },
  },
  ".editorconfig": {
    content: (context) => {
      const sections: INI.SectionEntry[] = INI.parse(context.existingContent ?? "");
      const own: Record<string, INI.Section> = INI.toRecord(sections);
      const python: INI.Section = { ...own["*.py"], indent_size: "4" };
      return INI.stringify([...sections, { name: "*.py", properties: python }]);
    },
  },
  "paths.txt": {
    content: (context) => {
      const here = tools.Path.rel(context.cwdPath, context.rootPath);
      const target = tools.Path.join(context.rootPath, "build", "..", "out");
      return [here, target, tools.Path.abs("."), context.isRoot, context.existingPath, context.projectTypes.join(",")].join("\n");
    },
  },
  "legacy-configs": { deleteOnly: true, otherFileNameList: [".jshintrc"] },
};

const projects: config.MapOfProjectTypes = {
  "python-package": { description: "Python package", markers: ["**/pyproject.toml"] },
};

const commands: config.MapOfInitCommands = {
  hooks: { command: "lefthook", args: ["install"], description: "Install hooks", projectTypes: [], when: "lefthook.yaml" },
};

const preCommit: config.HookAction = { run: ["fix"], fileScoped: true };
const hookType: config.GitHookType = "pre-push";
const hooks: config.GitHookConfig = { enabled: true, hooks: { "pre-commit": preCommit, [hookType]: { run: ["lint"] } } };

const mode: config.ExecutionMode = "batch";
const operation: config.OperationType = "lint";
const workingDir: config.WorkingDir = "file-dir";
const extraTools: config.MapOfTools = {
  markdownlint: {
    name: "markdownlint",
    operations: { [operation]: { command: "markdownlint", args: ["{files}"], mode, globs: ["**/*.md"], workingDir } },
  },
};
const extraApps: BinManager.MapOfApps = { make: makeApp, ruff, markdownlint, tool };

function getConfig(config: config.Config): config.Config {
  return {
    ...config,
    apps: { ...config.apps, ...extraApps },
    exclude: ["**/*.generated.*"],
    gitHooks: hooks,
    init: { ...config.init, ...formatFiles },
    initCommands: { ...config.initCommands, ...commands },
    projectTypes: { ...config.projectTypes, ...projects },
    tools: { ...config.tools, ...extraTools, shellcheck, typstyle },
  };
}

globalThis.getConfig = getConfig;

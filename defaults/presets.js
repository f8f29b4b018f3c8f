// Ready-made tool definitions, evaluated in every configuration script's
// engine as the global `presets`. The built-in layer never uses them, so the
// built-in configuration stays as it is; a layer asks for a linter with
// `presets.shellcheck()` or for several with `presets.add(config, [...])`.
//
// Each definition says, per tool: the app it runs (a pinned binary of the
// built-in layer, a uvx or pnpm package, or the executable of the same name
// on PATH), the files it handles, how it runs, the arguments of its lint and
// fix operations and the tool's own configuration files, whose change must
// invalidate cached results. Arguments keep the file list last, and every
// batch command accepts any number of files in one call.
(() => {
  "use strict";

  const shellGlobs = ["**/*.sh", "**/*.bash"];
  const pythonGlobs = ["**/*.py", "**/*.pyi"];
  const scriptGlobs = ["**/*.{js,jsx,mjs,cjs,ts,tsx,mts,cts}"];
  const prettierConfigs = [
    "package.json", ".editorconfig", ".prettierignore", ".prettierrc", ".prettierrc.json",
    ".prettierrc.yml", ".prettierrc.yaml", ".prettierrc.json5", ".prettierrc.js", ".prettierrc.mjs",
    ".prettierrc.cjs", ".prettierrc.ts", ".prettierrc.mts", ".prettierrc.cts", ".prettierrc.toml",
    "prettier.config.js", "prettier.config.mjs", "prettier.config.cjs", "prettier.config.ts",
    "prettier.config.mts", "prettier.config.cts",
  ];

  // app: the app key; managed: the app record used unless the layer asks for
  // the executable on PATH (absent for the built-in pinned binaries, which the
  // built-in layer already defines under the same key).
  const definitions = {
    shellcheck: {
      name: "ShellCheck", app: "shellcheck", globs: shellGlobs, mode: "batch",
      lint: ["{files}"],
      invalidateOn: [".shellcheckrc", "shellcheckrc"],
    },
    shfmt: {
      name: "shfmt", app: "shfmt", globs: shellGlobs, mode: "batch",
      lint: ["-d", "{files}"], fix: ["-w", "{files}"],
      invalidateOn: [".editorconfig"],
    },
    hadolint: {
      name: "Hadolint", app: "hadolint", mode: "batch",
      globs: ["**/Dockerfile", "**/Dockerfile.*", "**/*.Dockerfile", "**/Containerfile", "**/Containerfile.*"],
      lint: ["{files}"],
      invalidateOn: [".hadolint.yaml", ".hadolint.yml", "hadolint.yaml", "hadolint.yml", ".config/hadolint.yaml", ".config/hadolint.yml"],
    },
    "golangci-lint": {
      // Go packages are checked together: one run per module, from its root.
      name: "golangci-lint", app: "golangci-lint", globs: ["**/*.go"], mode: "whole-project",
      workingDir: "project-root", projectTypes: ["golang-package"],
      types: { "golang-package": { description: "Go module", markers: ["**/go.mod"] } },
      lint: ["run"], fix: ["run", "--fix"],
      invalidateOn: [".golangci.yml", ".golangci.yaml", ".golangci.toml", ".golangci.json", "go.mod", "go.sum"],
    },
    tflint: {
      name: "TFLint", app: "tflint", globs: ["**/*.tf", "**/*.tfvars"], mode: "whole-project",
      projectTypes: ["terraform-project"],
      types: { "terraform-project": { description: "Terraform infrastructure", markers: ["**/*.tf"] } },
      lint: ["--recursive"], fix: ["--recursive", "--fix"],
      invalidateOn: [".tflint.hcl"],
    },
    "dotenv-linter": {
      name: "dotenv-linter", app: "dotenv-linter", globs: ["**/.env", "**/.env.*", "**/*.env"], mode: "batch",
      lint: ["check", "{files}"], fix: ["fix", "--no-backup", "{files}"],
      invalidateOn: [],
    },
    "editorconfig-checker": {
      name: "editorconfig-checker", app: "editorconfig-checker", globs: ["**/*"], mode: "batch",
      lint: ["{files}"],
      invalidateOn: [".editorconfig", ".editorconfig-checker.json", ".ecrc"],
    },
    protolint: {
      name: "protolint", app: "protolint", globs: ["**/*.proto"], mode: "batch",
      lint: ["lint", "{files}"], fix: ["lint", "-fix", "{files}"],
      invalidateOn: [".protolint.yaml", ".protolint.yml", "protolint.yaml", "protolint.yml"],
    },
    typstyle: {
      name: "typstyle", app: "typstyle", globs: ["**/*.typ"], mode: "batch",
      lint: ["--diff", "{files}"], fix: ["-i", "{files}"],
      invalidateOn: [],
    },
    yamllint: {
      name: "yamllint", app: "yamllint", globs: ["**/*.yml", "**/*.yaml"], mode: "batch",
      managed: { uvx: { packageName: "yamllint", version: "1.37.1" } },
      lint: ["{files}"],
      invalidateOn: [".yamllint", ".yamllint.yaml", ".yamllint.yml"],
    },
    ruff: {
      name: "Ruff", app: "ruff", globs: pythonGlobs, mode: "batch",
      managed: { uvx: { packageName: "ruff", version: "0.12.8" } },
      lint: ["check", "{files}"], fix: ["check", "--fix", "{files}"],
      invalidateOn: ["pyproject.toml", "ruff.toml", ".ruff.toml"],
    },
    "ruff-format": {
      name: "Ruff formatter", app: "ruff", globs: pythonGlobs, mode: "batch",
      managed: { uvx: { packageName: "ruff", version: "0.12.8" } },
      lint: ["format", "--diff", "{files}"], fix: ["format", "{files}"],
      invalidateOn: ["pyproject.toml", "ruff.toml", ".ruff.toml"],
    },
    black: {
      name: "Black", app: "black", globs: pythonGlobs, mode: "batch",
      managed: { uvx: { packageName: "black", version: "25.1.0" } },
      lint: ["--check", "--diff", "{files}"], fix: ["{files}"],
      invalidateOn: ["pyproject.toml"],
    },
    flake8: {
      name: "Flake8", app: "flake8", globs: pythonGlobs, mode: "batch",
      managed: { uvx: { packageName: "flake8", version: "7.3.0" } },
      lint: ["{files}"],
      invalidateOn: [".flake8", "setup.cfg", "tox.ini"],
    },
    prettier: {
      name: "Prettier", app: "prettier", mode: "batch",
      globs: ["**/*.{js,jsx,mjs,cjs,ts,tsx,mts,cts,json,jsonc,json5,css,scss,less,html,vue,graphql,gql,md,mdx,yml,yaml}"],
      managed: { pnpm: { packageName: "prettier", version: "3.10.3" } },
      lint: ["--check", "{files}"], fix: ["--write", "{files}"],
      invalidateOn: prettierConfigs,
    },
    eslint: {
      // Files the ESLint configuration does not cover are skipped silently.
      name: "ESLint", app: "eslint", globs: scriptGlobs, mode: "batch",
      managed: { pnpm: { packageName: "eslint", version: "10.17.0" } },
      lint: ["--no-warn-ignored", "{files}"], fix: ["--no-warn-ignored", "--fix", "{files}"],
      invalidateOn: ["package.json", "eslint.config.js", "eslint.config.mjs", "eslint.config.cjs", "eslint.config.ts", "eslint.config.mts", "eslint.config.cts"],
    },
    markdownlint: {
      name: "markdownlint", app: "markdownlint-cli2", globs: ["**/*.md", "**/*.markdown"], mode: "batch",
      managed: { pnpm: { packageName: "markdownlint-cli2", version: "0.24.2" } },
      lint: ["{files}"], fix: ["--fix", "{files}"],
      invalidateOn: [
        "package.json", ".markdownlint-cli2.jsonc", ".markdownlint-cli2.yaml", ".markdownlint-cli2.cjs",
        ".markdownlint-cli2.mjs", ".markdownlint.jsonc", ".markdownlint.json", ".markdownlint.yaml",
        ".markdownlint.yml", ".markdownlint.cjs", ".markdownlint.mjs",
      ],
    },
    spectral: {
      // Spectral needs a ruleset file; without one it reports that it found none.
      name: "Spectral", app: "spectral", mode: "batch",
      globs: ["**/openapi.{json,yaml,yml}", "**/asyncapi.{json,yaml,yml}", "**/*.{openapi,asyncapi}.{json,yaml,yml}"],
      managed: { pnpm: { packageName: "@stoplight/spectral-cli", version: "6.15.0" } },
      lint: ["lint", "{files}"],
      invalidateOn: [".spectral.yaml", ".spectral.yml", ".spectral.json", ".spectral.js", ".spectral.mjs", ".spectral.cjs"],
    },
  };

  const optionNames = ["app", "args", "excludes", "globs", "invalidateOn", "key", "only", "priority", "projectTypes", "workingDir"];

  function fail(message) {
    throw new TypeError("presets: " + message);
  }

  function textList(value, what) {
    if (!Array.isArray(value) || value.some((v) => typeof v !== "string")) fail(what + " must be a list of texts");
    return [...value];
  }

  // Builds one preset's configuration pieces with the options applied.
  function build(presetName, options) {
    const def = definitions[presetName];
    const o = options === undefined ? {} : options;
    if (o === null || typeof o !== "object" || Array.isArray(o)) fail(presetName + ": options must be an object");
    for (const k of Object.keys(o)) {
      if (!optionNames.includes(k)) fail(presetName + ": unknown option " + JSON.stringify(k));
    }
    if (o.app !== undefined && o.app !== "managed" && o.app !== "shell") {
      fail(presetName + ': app must be "managed" or "shell"');
    }
    const extra = o.args === undefined ? [] : textList(o.args, presetName + ": args");
    const globs = o.globs === undefined ? [...def.globs] : textList(o.globs, presetName + ": globs");
    const excludes = o.excludes === undefined ? [] : textList(o.excludes, presetName + ": excludes");
    const invalidateOn = [...def.invalidateOn];
    if (o.invalidateOn !== undefined) invalidateOn.push(...textList(o.invalidateOn, presetName + ": invalidateOn"));
    const only = o.only === undefined ? ["lint", "fix"] : textList(o.only, presetName + ": only");
    const key = o.key === undefined ? presetName : String(o.key);

    const operations = {};
    for (const type of ["lint", "fix"]) {
      const args = def[type];
      if (!args || !only.includes(type)) continue;
      const op = {
        command: def.app,
        // Extra arguments go ahead of the file list, or last without one.
        args: args[args.length - 1] === "{files}"
          ? [...args.slice(0, -1), ...extra, "{files}"]
          : [...args, ...extra],
        mode: def.mode,
        globs: [...globs],
      };
      if (excludes.length) op.exclude = [...excludes];
      if (o.priority !== undefined) op.priority = o.priority;
      const workingDir = o.workingDir !== undefined ? o.workingDir : def.workingDir;
      if (workingDir !== undefined) op.workingDir = workingDir;
      if (invalidateOn.length) op.invalidateOn = [...invalidateOn];
      operations[type] = op;
    }
    if (!Object.keys(operations).length) fail(presetName + ": no operation left (only: " + only.join(", ") + ")");

    const tool = { name: def.name, operations };
    const projectTypes = o.projectTypes !== undefined ? o.projectTypes : def.projectTypes;
    if (projectTypes !== undefined) tool.projectTypes = textList(projectTypes, presetName + ": projectTypes");

    const apps = {};
    if (o.app === "shell") apps[def.app] = { shell: { name: def.app } };
    else if (def.managed) apps[def.app] = JSON.parse(JSON.stringify(def.managed));
    // A project type to detect: nothing runs in a repository where no type
    // is found. Tools of their own kind of project (Go, Terraform) use the
    // built-in type; the others get one whose markers are their globs.
    const types = {};
    if (def.types) Object.assign(types, JSON.parse(JSON.stringify(def.types)));
    else if (!tool.projectTypes) types[key + "-files"] = { description: "Files " + def.name + " handles", markers: [...globs] };
    return { apps, projectTypes: types, tools: { [key]: tool } };
  }

  // "golangci-lint", "golangciLint" and "golangcilint" all name one preset.
  const lookup = {};
  const presets = {};
  for (const name of Object.keys(definitions)) {
    const camel = name.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    lookup[name] = lookup[camel] = lookup[name.replace(/-/g, "")] = name;
    presets[camel] = (options) => build(name, options);
  }

  function resolve(item, shared) {
    if (typeof item === "string") {
      if (!lookup[item]) fail("unknown preset " + JSON.stringify(item) + "; known: " + Object.keys(definitions).join(", "));
      return build(lookup[item], shared);
    }
    if (Array.isArray(item) && item.length === 2 && typeof item[0] === "string") {
      if (!lookup[item[0]]) fail("unknown preset " + JSON.stringify(item[0]));
      return build(lookup[item[0]], { ...shared, ...item[1] });
    }
    if (item && typeof item === "object" && item.tools && typeof item.tools === "object") return item;
    fail("each item must be a preset name, [name, options] or a preset's result");
  }

  // Returns `config` with the items' apps, project types and tools added;
  // an item replaces an incoming entry of the same key.
  presets.add = (config, items, shared) => {
    const base = config !== null && typeof config === "object" ? config : {};
    const list = Array.isArray(items) ? items : [items];
    const out = {
      ...base,
      apps: { ...base.apps },
      projectTypes: { ...base.projectTypes },
      tools: { ...base.tools },
    };
    for (const item of list) {
      const p = resolve(item, shared === undefined ? {} : shared);
      Object.assign(out.apps, p.apps);
      // A built-in project type the configuration already has keeps its markers.
      for (const [name, type] of Object.entries(p.projectTypes || {})) {
        if (!name.endsWith("-files") && out.projectTypes[name]) continue;
        out.projectTypes[name] = type;
      }
      Object.assign(out.tools, p.tools);
    }
    return out;
  };

  // The preset names, in the order of the documentation.
  presets.names = () => Object.keys(definitions);

  Object.defineProperty(globalThis, "presets", {
    value: Object.freeze(presets),
    writable: true,
    configurable: true,
    enumerable: false,
  });
})();

// Files that `install` writes (the `init` generators) and commands that
// `init` runs. Generators receive the target's current text and return the
// whole new file; they touch YAML, INI, JSON, tools.Ignore and facts() only
// when called, never while this script loads.

function existingText(context) {
  return context && typeof context.existingContent === "string" ? context.existingContent : "";
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// An empty file reads as an empty object; anything but an object is refused
// so that a file we cannot merge into is never overwritten.
function parseJsonObject(text, fileName) {
  if (text.trim() === "") {
    return {};
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`failed to parse ${fileName} as JSON: ${e && e.message ? e.message : e}`);
  }
  if (!isPlainObject(value)) {
    throw new Error(`${fileName} must hold a JSON object`);
  }
  return value;
}

function parseYamlObject(text, fileName) {
  const value = YAML.parse(text);
  if (value === null || value === undefined) {
    return {};
  }
  if (!isPlainObject(value)) {
    throw new Error(`${fileName} must hold a YAML mapping`);
  }
  return value;
}

function toJsonFile(value) {
  return JSON.stringify(value, null, 2) + "\n";
}

// The built-in groups come first (alphabetical), then the existing file; the
// round trip through parse merges groups of the same name and drops repeats.
function mergedIgnoreFile(context) {
  const joined = tools.Ignore.stringify(ignoreGroups) + "\n" + existingText(context);
  const parsed = tools.Ignore.parse(joined);
  return tools.Ignore.stringify(parsed.groups, parsed.groupOrder) + "\n";
}

const editorconfigBase = {
  charset: "utf-8",
  end_of_line: "lf",
  indent_size: "2",
  indent_style: "tab",
  insert_final_newline: "true",
  max_line_length: "120",
  trim_trailing_whitespace: "true",
};

function editorconfigContent(context) {
  const own = INI.toRecord(INI.parse(existingText(context)));
  const ownOf = (name) => (Object.prototype.hasOwnProperty.call(own, name) ? own[name] : {});
  const section = (name, ...layers) => ({ name, properties: Object.assign({}, ownOf(name), ...layers) });
  const scripts = "*.{js,cjs,mjs,ts,cts,mts,tsx,ctsx,mtsx,scss}";
  return INI.stringify([
    { name: "DEFAULT", properties: { root: context && context.isRoot ? "true" : "false" } },
    section("*", editorconfigBase),
    section("*.go", editorconfigBase, { indent_size: "2" }),
    section(scripts, editorconfigBase, { quote_type: "double" }),
    section("*.{kt,kts}", editorconfigBase, { indent_size: "2" }),
    section("*.md", { indent_style: "space", trim_trailing_whitespace: "false" }),
    section("GNUmakefile", { indent_size: "2" }),
    section("Makefile", { indent_size: "2" }),
    section("COMMIT_EDITMSG", { max_line_length: "0" }),
    section("*.{yml,yaml,json}", { indent_size: "2", indent_style: "space" }),
  ]);
}

// npm names the registry in npm_config_registry when it runs scripts; only
// then is a registry line written.
function npmrcContent() {
  const env = facts().env || {};
  const registry = typeof env.npm_config_registry === "string" ? env.npm_config_registry.trim() : "";
  const lines = ["audit=true", "audit-level=high", "auto-install-peers=true"];
  if (registry !== "" && !/[\r\n]/.test(registry)) {
    lines.push(`registry=${registry}`);
  }
  lines.push("save-prefix=", "strict-ssl=true", "unsafe-perm=false");
  return lines.join("\n") + "\n";
}

const recommendedExtensions = [
  "dbaeumer.vscode-eslint",
  "EditorConfig.EditorConfig",
  "github.vscode-github-actions",
  "GitHub.vscode-pull-request-github",
  "christian-kohler.path-intellisense",
  "streetsidesoftware.code-spell-checker",
  "usernamehw.errorlens",
];

function vscodeExtensionsContent(context) {
  const doc = parseJsonObject(existingText(context), ".vscode/extensions.json");
  const current = Array.isArray(doc.recommendations)
    ? doc.recommendations.filter((id) => typeof id === "string")
    : [];
  // Extension identifiers are case-insensitive, so one spelling is kept.
  const seen = new Set();
  const merged = [];
  for (const id of [...recommendedExtensions, ...current]) {
    const key = id.toLowerCase();
    if (!seen.has(key)) {
      seen.add(key);
      merged.push(id);
    }
  }
  merged.sort((a, b) => a.localeCompare(b));
  doc.recommendations = merged;
  return toJsonFile(doc);
}

function fileNestingPatterns() {
  return {
    "*.css": "${capture}.css.map, ${capture}.min.css, ${capture}.module.css",
    "*.go": "${capture}_test.go",
    "*.ts": "${capture}.js, ${capture}.d.ts, ${capture}.test.ts, ${capture}.spec.ts",
    "*.tsx": "${capture}.test.tsx, ${capture}.spec.tsx, ${capture}.stories.tsx",
    ".env": "*.env, .env.*, .envrc, env.d.ts",
    ".gitignore": ".gitattributes, .gitmodules, .gitmessage, .mailmap, .git-blame*, .dockerignore",
    "cargo.toml": "cargo.lock, rust-toolchain.toml, rustfmt.toml, .rustfmt.toml, clippy.toml",
    "go.mod": "go.sum, .golangci.yaml, .golangci.yml",
    "go.work": "go.work.sum",
    "readme*": "authors, changelog*, code_of_conduct*, contributing*, license*, security*",
  };
}

function searchExclude() {
  return {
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
    "**/.github": false,
  };
}

function vscodeSettingsContent(context) {
  const doc = parseJsonObject(existingText(context), ".vscode/settings.json");
  const patterns = isPlainObject(doc["explorer.fileNesting.patterns"]) ? doc["explorer.fileNesting.patterns"] : {};
  return toJsonFile({
    ...doc,
    "errorLens.enabledDiagnosticLevels": ["warning", "error"],
    "errorLens.excludeBySource": ["cSpell", "Grammarly", "eslint"],
    "explorer.fileNesting.enabled": true,
    "explorer.fileNesting.expand": false,
    "explorer.fileNesting.patterns": { ...patterns, ...fileNestingPatterns() },
    "search.exclude": searchExclude(),
  });
}

function lefthookContent(context) {
  const doc = parseYamlObject(existingText(context), "lefthook.yaml");
  const preCommit = doc["pre-commit"];
  const commands = isPlainObject(preCommit) && isPlainObject(preCommit.commands) ? { ...preCommit.commands } : {};
  const f = facts();
  commands[`${f.packageName}-fix`] = { run: `${f.binaryCommand} fix` };
  doc["pre-commit"] = { commands };
  return YAML.stringify(doc);
}

function pnpmWorkspaceContent(context) {
  const doc = parseYamlObject(existingText(context), "pnpm-workspace.yaml");
  return YAML.stringify({
    ...doc,
    enableGlobalVirtualStore: true,
    enablePrePostScripts: false,
    hoistPattern: [],
    ignorePatchFailures: false,
    optimisticRepeatInstall: true,
    resolutionMode: "lowest-direct",
    verifyDepsBeforeRun: "install",
  });
}

const prettierConfigText = [
  "export default {",
  '\tarrowParens: "always",',
  "\tprintWidth: 120,",
  "\ttabWidth: 2,",
  '\ttrailingComma: "all",',
  "\tuseTabs: false,",
  '\tendOfLine: "lf",',
  "};",
  "",
].join("\n");

const init = {
  ".dockerignore": {
    rootOnly: true,
    content: mergedIgnoreFile,
  },
  ".editorconfig": {
    content: editorconfigContent,
  },
  ".editorconfig-checker.json": {
    rootOnly: true,
    content(context) {
      const doc = parseJsonObject(existingText(context), ".editorconfig-checker.json");
      if (!isPlainObject(doc.Disable)) {
        doc.Disable = {};
      }
      return toJsonFile(doc);
    },
  },
  ".gitignore": {
    rootOnly: true,
    content: mergedIgnoreFile,
  },
  ".golangci.yaml": {
    projectTypes: ["golang-package"],
    otherFileNameList: [".golangci.yml", ".golangci.yaml", ".golangci.toml", ".golangci.json"],
    content(context) {
      const doc = parseYamlObject(existingText(context), ".golangci.yaml");
      doc.version = "2";
      return YAML.stringify(doc);
    },
  },
  ".npmrc": {
    projectTypes: ["npm-package"],
    rootOnly: true,
    content: npmrcContent,
  },
  ".vscode/extensions.json": {
    rootOnly: true,
    content: vscodeExtensionsContent,
  },
  ".vscode/settings.json": {
    rootOnly: true,
    content: vscodeSettingsContent,
  },
  "deprecated-configs": {
    deleteOnly: true,
    otherFileNameList: [".babelrc", ".babelrc.js", "babel.config.js"],
  },
  "eslint.config.ts": {
    projectTypes: ["npm-package"],
    otherFileNameList: [
      "eslint.config.js",
      "eslint.config.mjs",
      "eslint.config.cjs",
      "eslint.config.ts",
      "eslint.config.mts",
      "eslint.config.cts",
      ".eslintrc.js",
      ".eslintrc.cjs",
      ".eslintrc.yaml",
      ".eslintrc.yml",
      ".eslintrc.json",
    ],
    // An existing eslint.config.ts is the project's own configuration: it is
    // written back unchanged; only a missing one gets the empty stub.
    content() {
      return "export default {}\n";
    },
  },
  "hadolint.yaml": {
    rootOnly: true,
    otherFileNameList: [".hadolint.yaml", "hadolint.yaml", ".config/hadolint.yaml", ".hadolint/hadolint.yaml"],
    content(context) {
      return YAML.stringify(parseYamlObject(existingText(context), "hadolint.yaml"));
    },
  },
  "lefthook.yaml": {
    rootOnly: true,
    otherFileNameList: [
      ".lefthook.yml",
      "lefthook.yaml",
      ".config/lefthook.yml",
      ".lefthook.yaml",
      ".config/lefthook.yaml",
      "lefthook.toml",
      ".lefthook.toml",
      ".config/lefthook.toml",
      "lefthook.json",
      ".lefthook.json",
      ".config/lefthook.json",
    ],
    content: lefthookContent,
  },
  "pnpm-workspace.yaml": {
    projectTypes: ["pnpm-package"],
    rootOnly: true,
    content: pnpmWorkspaceContent,
  },
  "prettier.config.ts": {
    projectTypes: ["npm-package"],
    otherFileNameList: [
      ".prettierrc",
      ".prettierrc.json",
      ".prettierrc.yml",
      ".prettierrc.yaml",
      ".prettierrc.json5",
      ".prettierrc.js",
      "prettier.config.js",
      ".prettierrc.ts",
      "prettier.config.ts",
      ".prettierrc.mjs",
      "prettier.config.mjs",
      ".prettierrc.mts",
      "prettier.config.mts",
      ".prettierrc.cjs",
      "prettier.config.cjs",
      ".prettierrc.cts",
      "prettier.config.cts",
      ".prettierrc.toml",
    ],
    content() {
      return prettierConfigText;
    },
  },
};

const initCommands = {
  lefthook: {
    command: "lefthook",
    args: ["install", "--force"],
    description: "Install git hooks with lefthook",
    when: "lefthook.yaml",
  },
};

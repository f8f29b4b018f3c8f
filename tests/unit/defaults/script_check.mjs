// Runs the built-in configuration script in node with small stand-ins for
// the engine's YAML, INI, tools.Ignore and facts(), and checks the values and
// generators it defines. The stand-ins follow the documented formats closely
// enough for these checks; the engine-backed tests cover the real bindings.
// Usage: node script_check.mjs <joined default_config.js>
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";
import vm from "node:vm";

const scriptText = fs.readFileSync(process.argv[2], "utf8");

// Values made in the script's own realm have other prototypes: compare them as data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);

function ignoreParse(content) {
  const groups = {};
  const groupOrder = [];
  let current = null;
  let inBlock = false;
  let afterHeader = false;
  const lines = String(content).split("\n");
  for (const [i, line] of lines.entries()) {
    const t = line.trim();
    const closed = () => lines.slice(i + 1).some((l) => l.includes("# quillmere <<<"));
    if (t.includes("# quillmere >>>")) [inBlock, current, afterHeader] = [closed(), null, false];
    else if (t.includes("# quillmere <<<")) [inBlock, current, afterHeader] = [false, null, false];
    else if (inBlock) continue;
    else if (t === "") {
      if (!afterHeader) current = null;
      afterHeader = false;
    } else if (t.startsWith("#")) {
      const name = t.slice(1).trim();
      if (name === "") continue;
      if (!(name in groups)) (groups[name] = []), groupOrder.push(name);
      [current, afterHeader] = [name, true];
    } else {
      if (current === null) {
        current = "Other";
        if (!(current in groups)) (groups[current] = []), groupOrder.push(current);
      }
      groups[current].push(line);
      afterHeader = false;
    }
  }
  return { groups, groupOrder };
}

function ignoreStringify(groups, groupOrder = []) {
  let out = "";
  const written = new Set();
  const write = (name) => {
    const lines = groups[name] || [];
    if (lines.length === 0) return;
    out += `# ${name}\n${[...new Set(lines)].join("\n")}\n\n`;
    written.add(name);
  };
  groupOrder.forEach(write);
  Object.keys(groups)
    .filter((n) => !written.has(n))
    .sort()
    .forEach(write);
  return out.trim();
}

function iniParse(text) {
  const sections = [{ name: "DEFAULT", properties: {} }];
  let current = sections[0];
  for (const raw of String(text).split("\n")) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith(";")) continue;
    const header = /^\[(.*)\]$/.exec(line);
    if (header) {
      current = sections.find((s) => s.name === header[1]);
      if (!current) sections.push((current = { name: header[1], properties: {} }));
      continue;
    }
    const at = line.search(/[=:]/);
    if (at < 0) throw new Error(`INI.parse error: key-value delimiter not found: ${line}`);
    current.properties[line.slice(0, at).trim()] = line.slice(at + 1).trim();
  }
  return sections;
}

function iniToRecord(sections) {
  const record = {};
  for (const s of sections) record[s.name] = Object.assign(record[s.name] || {}, s.properties);
  return record;
}

function iniStringify(sections) {
  const blocks = [];
  for (const [name, props] of Object.entries(iniToRecord([{ name: "DEFAULT", properties: {} }, ...sections]))) {
    const keys = Object.keys(props);
    if (name === "DEFAULT" && keys.length === 0) continue;
    const width = Math.max(...keys.map((k) => k.length));
    const head = name === "DEFAULT" ? "" : `[${name}]\n`;
    blocks.push(head + keys.map((k) => `${k.padEnd(width)} = ${props[k]}\n`).join(""));
  }
  return blocks.join("\n");
}

const env = {};
function newEngine(withUtilities) {
  const globals = { console };
  if (withUtilities) {
    Object.assign(globals, {
      // JSON is a subset of YAML, which is all these checks need.
      YAML: { parse: (t) => (t.trim() === "" ? null : JSON.parse(t)), stringify: (v) => JSON.stringify(v) + "\n" },
      INI: { parse: iniParse, toRecord: iniToRecord, stringify: iniStringify },
      tools: { Ignore: { parse: ignoreParse, stringify: ignoreStringify } },
      facts: () => ({ packageName: "quillmere", binaryCommand: "npx quillmere", env }),
    });
  }
  const context = vm.createContext(globals);
  vm.runInContext(scriptText, context);
  return context;
}

const engine = newEngine(true);
const builtIn = (name) => vm.runInContext(name, engine);
const config = engine.getConfig({});
const context = (existing, extra = {}) => ({
  projectTypes: [],
  rootPath: "/repo",
  cwdPath: "/repo",
  isRoot: true,
  ...(existing === undefined ? {} : { existingContent: existing, originalContent: existing, existingPath: "/repo/f" }),
  ...extra,
});
const generate = (name, existing, extra) => config.init[name].content(context(existing, extra));

test("loading and getConfig need none of the utility globals", () => {
  const bare = newEngine(false);
  assert.equal(typeof bare.getConfig, "function");
  const result = bare.getConfig({});
  same(Object.keys(result), ["apps", "gitHooks", "init", "initCommands", "projectTypes", "tools"]);
});

test("getConfig returns the built-in sections", () => {
  assert.equal(Object.keys(config.apps).length, 17);
  assert.equal(Object.keys(config.init).length, 14);
  same(Object.keys(config.initCommands), ["lefthook"]);
  same(config.initCommands.lefthook, {
    command: "lefthook",
    args: ["install", "--force"],
    description: "Install git hooks with lefthook",
    when: "lefthook.yaml",
  });
  same(config.gitHooks, {
    enabled: true,
    hooks: { "pre-commit": { run: ["fix"], fileScoped: true }, "pre-push": { run: ["lint"], fileScoped: false } },
  });
  same(Object.keys(config.projectTypes).sort(), [
    "golang-package",
    "npm-package",
    "pnpm-package",
    "terraform-project",
    "typst-project",
  ]);
  same(Object.keys(config.tools), ["echo", "echo2"]);
  same(config.tools.echo2.operations.fix.args, ["Fixing file - echo 2:", "{files}"]);
});

test("built-in apps replace incoming ones of the same name; other input is carried over", () => {
  const incoming = { apps: { echo: { shell: { name: "other" } }, mine: { shell: { name: "mine" } } }, extra: 1, tools: { x: {} } };
  const result = engine.getConfig(incoming);
  assert.equal(result.extra, 1);
  assert.equal(result.apps.mine.shell.name, "mine");
  assert.equal(result.apps.echo.shell.name, "echo");
  same(Object.keys(result.tools), ["echo", "echo2"]);
});

test("binary apps take their pins from the pin table", () => {
  const pins = builtIn("githubApps");
  const binaryApps = Object.keys(config.apps).filter((name) => config.apps[name].binary);
  assert.equal(binaryApps.length, 12);
  for (const name of binaryApps) same(config.apps[name].binary.binaries, pins.binaries[name].binaries, name);
  assert.equal(config.apps.lefthook.required, true);
  assert.equal("unfuck-ai-comments" in config.apps, false);
  same(config.apps.yamllint, { uvx: { packageName: "yamllint", version: "1.37.1" } });
  same(config.apps.mmdc, { pnpm: { packageName: "@mermaid-js/mermaid-cli", version: "11.12.0" } });
});

test("ignore groups", () => {
  const groups = builtIn("ignoreGroups");
  const counts = Object.fromEntries(Object.entries(groups).map(([name, lines]) => [name, lines.length]));
  same(counts, {
    "Build outputs": 8,
    "Cache & temporary files": 12,
    Dependencies: 7,
    Environment: 9,
    "Golang specific": 10,
    "IDE & OS": 13,
    Logs: 6,
    Other: 1,
    "Security & Secrets": 8,
    Testing: 12,
  });
  for (const line of Object.values(groups).flat()) {
    assert.ok(line.startsWith("**/") || line.startsWith(".env") || line.startsWith("!**/.vscode/"), line);
  }
  assert.equal(groups["IDE & OS"].filter((l) => l.startsWith("!")).length, 3);
});

test(".gitignore and .dockerignore merge the built-in groups with the existing file", () => {
  const existing = "custom/\n# Logs\n**/*.log\nextra.log\n\n# Mine\nfoo\nfoo\n# quillmere >>>\nmanaged\n# quillmere <<<\n";
  const text = generate(".gitignore", existing);
  assert.equal(text, generate(".dockerignore", existing));
  const { groups, groupOrder } = ignoreParse(text);
  same(groupOrder, [...Object.keys(builtIn("ignoreGroups")).sort(), "Mine"]);
  assert.equal(groups.Testing.at(-1), "custom/"); // header-less first lines follow the last built-in group
  same(groups.Logs.slice(-1), ["extra.log"]);
  assert.equal(groups.Logs.filter((l) => l === "**/*.log").length, 1);
  same(groups.Mine, ["foo"]);
  assert.ok(!text.includes("managed"));
  assert.ok(text.endsWith("\n") && !text.endsWith("\n\n"));
  assert.equal(generate(".gitignore", undefined), ignoreStringify(builtIn("ignoreGroups")) + "\n");
});

test(".editorconfig sections", () => {
  const existing = "root = true\n[*]\nindent_style = space\nfoo = bar\n[*.{yml,yaml,json}]\ncustom = 1\n[python]\nx = 1\n";
  const sections = iniParse(generate(".editorconfig", existing, { isRoot: false }));
  same(
    sections.map((s) => s.name),
    [
      "DEFAULT",
      "*",
      "*.go",
      "*.{js,cjs,mjs,ts,cts,mts,tsx,ctsx,mtsx,scss}",
      "*.{kt,kts}",
      "*.md",
      "GNUmakefile",
      "Makefile",
      "COMMIT_EDITMSG",
      "*.{yml,yaml,json}",
    ],
  );
  const record = iniToRecord(sections);
  same(record.DEFAULT, { root: "false" });
  assert.equal(record["*"].indent_style, "tab"); // the base wins over the file's own value
  assert.equal(record["*"].foo, "bar");
  same(record["*.{yml,yaml,json}"], { custom: "1", indent_size: "2", indent_style: "space" });
  assert.equal(record["*.{js,cjs,mjs,ts,cts,mts,tsx,ctsx,mtsx,scss}"].quote_type, "double");
  same(record["*.md"], { indent_style: "space", trim_trailing_whitespace: "false" });
  same(record.COMMIT_EDITMSG, { max_line_length: "0" });
  assert.equal(iniToRecord(iniParse(generate(".editorconfig", undefined))).DEFAULT.root, "true");
});

test("JSON generators keep existing members and refuse what they cannot merge", () => {
  assert.equal(generate(".editorconfig-checker.json", undefined), '{\n  "Disable": {}\n}\n');
  same(JSON.parse(generate(".editorconfig-checker.json", '{"Verbose":true,"Disable":{"Indentation":true}}')), {
    Verbose: true,
    Disable: { Indentation: true },
  });
  assert.throws(() => generate(".editorconfig-checker.json", "[1]"), /must hold a JSON object/);
  assert.throws(() => generate(".vscode/settings.json", "{ // comment\n}"), /failed to parse .vscode\/settings.json/);

  const extensions = JSON.parse(
    generate(".vscode/extensions.json", '{"other":1,"recommendations":["zzz.last","editorconfig.editorconfig","aaa.first"]}'),
  );
  assert.equal(extensions.other, 1);
  assert.equal(extensions.recommendations.length, 9);
  same(extensions.recommendations, [...extensions.recommendations].sort((a, b) => a.localeCompare(b)));
  same(JSON.parse(generate(".vscode/extensions.json", undefined)).recommendations.length, 7);

  const settings = JSON.parse(
    generate(".vscode/settings.json", '{"editor.tabSize":4,"explorer.fileNesting.patterns":{"*.js":"x","*.go":"y"}}'),
  );
  assert.equal(settings["editor.tabSize"], 4);
  assert.equal(settings["explorer.fileNesting.patterns"]["*.js"], "x");
  assert.equal(settings["explorer.fileNesting.patterns"]["*.go"], "${capture}_test.go");
  assert.equal(Object.keys(settings["explorer.fileNesting.patterns"]).length, 11);
  const excluded = Object.entries(settings["search.exclude"]);
  assert.equal(excluded.length, 22);
  same(
    excluded.filter(([, on]) => !on),
    [["**/.github", false]],
  );
  same(settings["errorLens.excludeBySource"], ["cSpell", "Grammarly", "eslint"]);
});

test(".npmrc names a registry only when the environment does", () => {
  const plain = "audit=true\naudit-level=high\nauto-install-peers=true\nsave-prefix=\nstrict-ssl=true\nunsafe-perm=false\n";
  assert.equal(generate(".npmrc", "anything=1\n"), plain);
  env.npm_config_registry = "https://npm.example.test/";
  try {
    assert.equal(
      generate(".npmrc", undefined),
      plain.replace("save-prefix=", "registry=https://npm.example.test/\nsave-prefix="),
    );
  } finally {
    delete env.npm_config_registry;
  }
});

test("YAML generators", () => {
  same(JSON.parse(generate(".golangci.yaml", '{"linters":{"default":"all"},"version":1}')), {
    linters: { default: "all" },
    version: "2",
  });
  assert.equal(generate("hadolint.yaml", undefined), "{}\n");
  const lefthook = JSON.parse(
    generate("lefthook.yaml", '{"pre-commit":{"parallel":true,"commands":{"lint":{"run":"make lint"}}},"pre-push":{}}'),
  );
  same(lefthook, {
    "pre-commit": { commands: { lint: { run: "make lint" }, "quillmere-fix": { run: "npx quillmere fix" } } },
    "pre-push": {},
  });
  const workspace = JSON.parse(generate("pnpm-workspace.yaml", '{"packages":["a"],"resolutionMode":"highest"}'));
  same(workspace, {
    packages: ["a"],
    resolutionMode: "lowest-direct",
    enableGlobalVirtualStore: true,
    enablePrePostScripts: false,
    hoistPattern: [],
    ignorePatchFailures: false,
    optimisticRepeatInstall: true,
    verifyDepsBeforeRun: "install",
  });
});

test("module files and delete-only entries", () => {
  assert.equal(
    generate("prettier.config.ts", "old"),
    'export default {\n\tarrowParens: "always",\n\tprintWidth: 120,\n\ttabWidth: 2,\n\ttrailingComma: "all",\n\tuseTabs: false,\n\tendOfLine: "lf",\n};\n',
  );
  assert.equal(generate("eslint.config.ts", undefined), "export default {}\n");
  // install replaces known configs wholesale: an existing file is not kept.
  assert.equal(generate("eslint.config.ts", "export default [rules];\n"), "export default {}\n");
  same(config.init["deprecated-configs"], {
    deleteOnly: true,
    otherFileNameList: [".babelrc", ".babelrc.js", "babel.config.js"],
  });
  const others = Object.fromEntries(
    Object.entries(config.init).map(([name, entry]) => [name, (entry.otherFileNameList || []).length]),
  );
  assert.equal(others["prettier.config.ts"], 18);
  assert.equal(others["eslint.config.ts"], 11);
  assert.equal(others["lefthook.yaml"], 11);
  assert.equal(config.init["lefthook.yaml"].otherFileNameList.includes("lefthook.yml"), false);
  assert.equal(others["hadolint.yaml"], 4);
  assert.equal(others[".golangci.yaml"], 4);
});

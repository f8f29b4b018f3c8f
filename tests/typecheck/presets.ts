// A layer built from presets, as the presets page of the guide shows it,
// and the mistakes the declarations must catch in such a layer.

function presetLayer(config: config.Config): config.Config {
  const seven = presets.add(
    config,
    ["shellcheck", "shfmt", "yamllint", "black", "flake8", "prettier", "markdownlint"],
    { app: "shell" },
  );
  const one: presets.Preset = presets.golangciLint({ priority: -1, workingDir: "project-root" });
  return presets.add(seven, [
    one,
    ["ruff-format", { only: ["fix"], invalidateOn: ["setup.cfg"] }],
    presets.eslint({ globs: ["web/**/*.ts"], excludes: ["web/vendor/**"], key: "eslint-web", args: ["--max-warnings", "0"] }),
  ]);
}

function rejectedPresets(config: config.Config): unknown[] {
  const wrong: unknown[] = [];
  // @ts-expect-error no such preset
  wrong.push(presets.add(config, ["shelcheck"]));
  // @ts-expect-error app is "managed" or "shell"
  wrong.push(presets.shfmt({ app: "binary" }));
  // @ts-expect-error no such operation
  wrong.push(presets.prettier({ only: ["format"] }));
  // @ts-expect-error options are checked
  wrong.push(presets.yamllint({ glob: ["*.yml"] }));
  return wrong;
}

presetLayer({ gitHooks: { enabled: false, hooks: {} } });
rejectedPresets({ gitHooks: { enabled: false, hooks: {} } });

// Apps the built-in tools and init commands refer to by name. Binary apps
// take their per-platform pins from the pin table above.

function pinnedBinaryApp(name) {
  const entry = githubApps.binaries[name];
  return { binary: { binaries: entry && entry.binaries ? entry.binaries : {} } };
}

const mapOfApps = {
  "dotenv-linter": pinnedBinaryApp("dotenv-linter"),
  "editorconfig-checker": pinnedBinaryApp("editorconfig-checker"),
  "golangci-lint": pinnedBinaryApp("golangci-lint"),
  hadolint: pinnedBinaryApp("hadolint"),
  lefthook: { required: true, ...pinnedBinaryApp("lefthook") },
  protolint: pinnedBinaryApp("protolint"),
  shellcheck: pinnedBinaryApp("shellcheck"),
  shfmt: pinnedBinaryApp("shfmt"),
  tflint: pinnedBinaryApp("tflint"),
  typst: pinnedBinaryApp("typst"),
  typstyle: pinnedBinaryApp("typstyle"),
  utpm: pinnedBinaryApp("utpm"),
  echo: { shell: { name: "echo", args: [] } },
  mmdc: { pnpm: { packageName: "@mermaid-js/mermaid-cli", version: "11.12.0" } },
  slidev: { pnpm: { packageName: "@slidev/cli", version: "52.10.1" } },
  spectral: { pnpm: { packageName: "@stoplight/spectral-cli", version: "6.15.0" } },
  yamllint: { uvx: { packageName: "yamllint", version: "1.37.1" } },
};

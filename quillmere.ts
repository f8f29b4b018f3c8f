// This repository's own lint and fix tools. Everything runs from Debian's
// packages (scripts/bootstrap installs them), so nothing is downloaded: the
// built-in tools and project types are replaced rather than extended.

function getConfig(config: config.Config): config.Config {
  const cxx = [
    "src/**/*.{cpp,hpp}",
    "tests/**/*.{cpp,hpp}",
    "bench/**/*.{cpp,hpp}",
    "fuzz/**/*.{cpp,hpp}",
  ];
  // The scripts have no extension; benchmark helpers do.
  const shell = ["scripts/*", ".ci/*", "bench/**/*.sh", "bench/*/run", "tests/**/*.sh"];
  return {
    ...config,
    apps: {
      ...config.apps,
      shellcheck: { shell: { name: "shellcheck" } },
      "clang-format": { shell: { name: "clang-format" } },
      git: { shell: { name: "git" } },
    },
    projectTypes: {
      quillmere: { description: "quillmere sources", markers: ["CMakeLists.txt"] },
    },
    tools: {
      shellcheck: {
        name: "ShellCheck",
        operations: {
          // Sourced helpers are checked on their own; a batch need not hold them.
          lint: { command: "shellcheck", args: ["-e", "SC1091", "{files}"], mode: "batch", globs: shell },
        },
      },
      "clang-format": {
        name: "clang-format",
        operations: {
          lint: {
            command: "clang-format",
            args: ["--dry-run", "--Werror", "{files}"],
            mode: "batch",
            globs: cxx,
            invalidateOn: [".clang-format"],
          },
          fix: {
            command: "clang-format",
            args: ["-i", "{files}"],
            mode: "batch",
            globs: cxx,
            invalidateOn: [".clang-format"],
          },
        },
      },
      // Whitespace errors and leftover conflict markers in uncommitted changes.
      "diff-check": {
        name: "git diff --check",
        operations: {
          lint: {
            command: "git",
            args: ["diff", "--check", "HEAD"],
            mode: "whole-project",
            globs: [],
          },
        },
      },
    },
  };
}

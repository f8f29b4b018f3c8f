// A layer written as a module without a single annotation: defineConfig
// gives the checker the type of what the function returns.

export const shellFiles = ["**/*.sh"];

export default defineConfig((config) => {
  console.log("layer for", facts().packageName);
  return {
    ...config,
    tools: {
      ...config.tools,
      shellcheck: {
        name: "ShellCheck",
        operations: {
          lint: { command: "shellcheck", args: ["{files}"], mode: "batch", globs: shellFiles },
        },
      },
    },
  };
});

// Built-in tools: two harmless echo commands that exercise the batch mode.

const toolsConfig = {
  echo: {
    name: "Echo - Test Tool",
    projectTypes: ["npm-package"],
    operations: {
      fix: {
        command: "echo",
        args: ["Fixing file echo 1:", "{files}"],
        mode: "batch",
        globs: ["**/*.ts"],
        priority: 0,
      },
    },
  },
  echo2: {
    name: "Echo 2 - Test Tool",
    projectTypes: ["npm-package"],
    operations: {
      fix: {
        command: "echo",
        args: ["Fixing file - echo 2:", "{files}"],
        mode: "batch",
        globs: ["**/*.ts"],
        priority: 0,
      },
    },
  },
};

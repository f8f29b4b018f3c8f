// Git hooks written by `init`: fix the staged files before a commit, lint
// the whole project before a push.

const gitHooks = {
  enabled: true,
  hooks: {
    "pre-commit": { run: ["fix"], fileScoped: true },
    "pre-push": { run: ["lint"], fileScoped: false },
  },
};

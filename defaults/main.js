// Entry point of the built-in layer. It is always the first layer, so its
// input is normally empty; whatever comes in is carried over, and the
// built-in apps win over incoming ones of the same name.

function getConfig(config) {
  const incoming = config !== null && typeof config === "object" ? config : {};
  return {
    ...incoming,
    apps: { ...incoming.apps, ...mapOfApps },
    gitHooks,
    init,
    initCommands,
    projectTypes,
    tools: toolsConfig,
  };
}

globalThis.getConfig = getConfig;

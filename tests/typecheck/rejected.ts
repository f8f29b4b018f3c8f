// Mistakes the type definitions must catch: every expect-error directive
// below has to sit on a type error, or the check fails.

function rejectedConfigurations(): unknown[] {
  const wrong: unknown[] = [];
  // @ts-expect-error unknown execution mode
  wrong.push({ command: "x", args: [], mode: "parallel", globs: [] } satisfies config.ToolOperation);
  // @ts-expect-error unknown operation key
  wrong.push({ name: "x", operations: { format: { command: "x", args: [], mode: "batch", globs: [] } } } satisfies config.Tool);
  // @ts-expect-error unknown operating system
  wrong.push({ macos: {} } satisfies BinManager.MapOfBinaries);
  // @ts-expect-error unknown digest algorithm
  wrong.push({ url: "u", hash: "h", hashType: "sha3", contentType: "zip" } satisfies BinManager.BinaryOsArchInfo);
  // @ts-expect-error a generator returns text
  wrong.push({ content: () => 42 } satisfies config.ConfigInit);
  // @ts-expect-error exclude is a list of globs, not one
  wrong.push({ command: "x", args: [], mode: "batch", globs: [], exclude: "gen/**" } satisfies config.ToolOperation);
  // @ts-expect-error gitHooks is required
  wrong.push({ tools: {} } satisfies config.Config);
  // @ts-expect-error parse needs its text
  wrong.push(YAML.parse());
  // @ts-expect-error abs needs its path
  wrong.push(tools.Path.abs());
  // @ts-expect-error sections are objects, not text
  wrong.push(INI.stringify("x"));
  // @ts-expect-error facts have no such member
  wrong.push(facts().home);
  return wrong;
}

rejectedConfigurations();

// An unannotated getConfig handed to defineConfig is checked all the same.
const rejectedLayers = [
  defineConfig((config) => ({
    ...config,
    tools: {
      sh: {
        name: "sh",
        // @ts-expect-error unknown execution mode in a layer's result
        operations: { lint: { command: "sh", args: [], mode: "parallel", globs: [] } },
      },
    },
  })),
  defineConfig((config) => ({
    ...config,
    // @ts-expect-error a misspelt key in a layer's result
    tolls: {},
  })),
  // @ts-expect-error a layer's result needs gitHooks
  defineConfig(() => ({ tools: {} })),
  // @ts-expect-error defineConfig takes the function, not a configuration
  defineConfig({ gitHooks: { enabled: true, hooks: {} } }),
];
console.log(rejectedLayers.length);

// Bundles entry.mjs with its dependencies into one minified IIFE script.
// Usage: node build.mjs <output file>
import { build } from "esbuild";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || path.join(here, "dist", "ts-transform.js");
const shim = (name) => path.join(here, "shims", name);

// Node built-ins become small shims (or an empty object for the ones that
// are referenced but never reached when transforming text in memory).
const shims = {
  assert: "assert.js",
  fs: "fs.js",
  module: "module.js",
  process: "process.js",
  url: "url.js",
  util: "util.js",
};
const nodeBuiltins = {
  name: "node-builtins",
  setup(b) {
    b.onResolve({ filter: /^(node:)?(assert|fs|path|module|url|util|process|os|v8|crypto|tty|child_process|worker_threads|zlib)$/ }, (args) => {
      const name = args.path.replace(/^node:/, "");
      if (name === "path") return { path: path.join(here, "node_modules", "path-browserify", "index.js") };
      return { path: shim(shims[name] || "empty.js") };
    });
  },
};

await build({
  entryPoints: [path.join(here, "entry.mjs")],
  outfile: out,
  bundle: true,
  format: "iife",
  platform: "browser",
  minify: true,
  legalComments: "none",
  logLevel: "warning",
  plugins: [nodeBuiltins],
  inject: [shim("process-global.js")],
  define: { "process.env.NODE_ENV": '"production"' },
});

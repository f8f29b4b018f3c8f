// Entry point of the bundled TypeScript stripper. The bundle is evaluated in
// a script context of its own and exposes one global function:
//   __quillmereTransform(source) -> {code} | {error}
import { transformSync } from "@babel/core";
import pluginTypeScript from "@babel/plugin-transform-typescript";

const options = {
  babelrc: false,
  configFile: false,
  sourceType: "unambiguous",
  retainLines: true,
  comments: true,
  plugins: [[pluginTypeScript, { allowNamespaces: true, onlyRemoveTypeImports: false }], classicScript],
};

// A layer runs as a classic script whose global `getConfig` the loader calls,
// so module syntax left after type stripping is rewritten into that form:
//   export default <function or expression>  -> globalThis.getConfig = ...
//   export <declaration>                      -> the declaration alone
//   export { x as default } / { getConfig }   -> globalThis.getConfig = x
// Every replacement keeps the position of the statement it replaces, so the
// output keeps the source's line numbers. Imports cannot be honoured in a
// classic script and are rejected with their position.
function classicScript({ types: t }) {
  const at = (node, from) => Object.assign(node, { loc: from.loc, start: from.start, end: from.end });
  const setGetConfig = (expr, from) =>
    at(t.expressionStatement(t.assignmentExpression("=", t.memberExpression(t.identifier("globalThis"), t.identifier("getConfig")), expr)), from);
  const fail = (node, message) => {
    const err = new Error(message);
    err.loc = node.loc && node.loc.start;
    throw err;
  };

  function rewriteDefault(stmt) {
    const node = stmt.node;
    const decl = node.declaration;
    if (t.isObjectExpression(decl)) {
      fail(decl, "export default needs a function that receives the configuration so far and returns the next one, e.g. export default defineConfig((config) => ({ ...config }))");
    }
    if (t.isFunctionDeclaration(decl) || t.isClassDeclaration(decl)) {
      if (!decl.id) {
        const expr = t.isFunctionDeclaration(decl)
          ? t.functionExpression(null, decl.params, decl.body, decl.generator, decl.async)
          : t.classExpression(null, decl.superClass, decl.body, decl.decorators || []);
        stmt.replaceWith(setGetConfig(at(expr, decl), node));
        return;
      }
      // A named declaration stays a global binding of its own; a function
      // named getConfig already is the entry point.
      if (t.isFunctionDeclaration(decl) && decl.id.name === "getConfig") {
        stmt.replaceWith(at(decl, node));
        return;
      }
      stmt.replaceWithMultiple([at(decl, node), setGetConfig(t.identifier(decl.id.name), node)]);
      return;
    }
    stmt.replaceWith(setGetConfig(decl, node));
  }

  function rewriteNamed(stmt) {
    const node = stmt.node;
    if (node.source) fail(node, "export ... from is not supported: a configuration layer runs as a script of its own and cannot load other modules");
    if (node.declaration) {
      const decl = node.declaration;
      const names = Object.keys(t.getBindingIdentifiers(decl));
      const out = [at(decl, node)];
      // let, const and class bindings are not properties of the global object.
      if (names.includes("getConfig") && !t.isFunctionDeclaration(decl)) out.push(setGetConfig(t.identifier("getConfig"), node));
      stmt.replaceWithMultiple(out);
      return;
    }
    const entry = node.specifiers.find((s) => t.isExportSpecifier(s) && ["default", "getConfig"].includes(t.isIdentifier(s.exported) ? s.exported.name : s.exported.value));
    if (entry) stmt.replaceWith(setGetConfig(t.identifier(entry.local.name), node));
    else stmt.remove();
  }

  return {
    name: "quillmere-classic-script",
    visitor: {
      Program: {
        exit(path) {
          for (const stmt of path.get("body")) {
            if (stmt.isImportDeclaration()) {
              fail(stmt.node, "import is not supported: a configuration layer runs as a script of its own and cannot load modules; its globals (facts, YAML, TOML, INI, tools, presets) need no import");
            } else if (stmt.isExportAllDeclaration()) {
              fail(stmt.node, "export * from is not supported: a configuration layer runs as a script of its own and cannot load other modules");
            } else if (stmt.isExportDefaultDeclaration()) {
              rewriteDefault(stmt);
            } else if (stmt.isExportNamedDeclaration()) {
              rewriteNamed(stmt);
            }
          }
        },
      },
    },
  };
}

// Babel prefixes messages with the file name and appends "(line:col)" plus a
// code frame; users get the bare message, and the position as numbers
// (line from 1, column from 0) for the caller to show with its file name.
function bareMessage(err) {
  let msg = String((err && err.message) || err);
  msg = msg.split("\n")[0];
  msg = msg.replace(/^[^:\n]*\.tsx?: /, "").replace(/^unknown file: /, "");
  msg = msg.replace(/ \(\d+:\d+\)$/, "");
  return msg;
}

globalThis.__quillmereTransform = function (source) {
  try {
    const result = transformSync(source, { ...options, filename: "config.ts" });
    let code = result && result.code != null ? result.code : "";
    // The plugin marks files it considers modules with an empty export.
    code = code.replace(/\n?export \{\};\s*$/, "\n");
    return { code };
  } catch (err) {
    const loc = err && err.loc;
    if (loc && typeof loc.line === "number") return { error: bareMessage(err), line: loc.line, column: loc.column };
    return { error: bareMessage(err) };
  }
};

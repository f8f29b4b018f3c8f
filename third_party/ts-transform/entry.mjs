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
  plugins: [[pluginTypeScript, { allowNamespaces: true, onlyRemoveTypeImports: false }]],
};

// Babel prefixes messages with the file name and appends "(line:col)" plus a
// code frame; users get the bare message.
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
    return { error: bareMessage(err) };
  }
};

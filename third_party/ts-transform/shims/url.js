export function fileURLToPath(u) {
  return String(u).replace(/^file:\/\//, "");
}
export function pathToFileURL(p) {
  return { href: "file://" + p, toString: () => "file://" + p };
}
export const URL = globalThis.URL;
export default { fileURLToPath, pathToFileURL, URL };

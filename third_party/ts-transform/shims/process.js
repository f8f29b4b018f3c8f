// A minimal process object: Babel reads env and cwd only.
const proc = {
  env: {},
  argv: [],
  platform: "browser",
  version: "v22.0.0",
  versions: { node: "22.0.0" },
  cwd: () => "/",
  emitWarning: () => {},
  nextTick: (fn, ...args) => Promise.resolve().then(() => fn(...args)),
};
export default proc;
export const env = proc.env;
export const cwd = proc.cwd;
export const emitWarning = proc.emitWarning;
export const nextTick = proc.nextTick;

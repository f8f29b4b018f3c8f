export function createRequire() {
  const req = (name) => {
    throw new Error("cannot load module " + name);
  };
  req.resolve = (name) => {
    throw new Error("cannot resolve module " + name);
  };
  return req;
}
export const builtinModules = [];
export default { createRequire, builtinModules };

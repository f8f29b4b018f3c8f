// The transformer never touches the file system (babelrc and configFile off).
function unavailable() {
  throw new Error("file system access is not available");
}
export const existsSync = () => false;
export const readFileSync = unavailable;
export const statSync = unavailable;
export const realpathSync = (p) => p;
export const promises = {};
export default { existsSync, readFileSync, statSync, realpathSync, promises };

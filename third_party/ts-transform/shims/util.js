export function inspect(v) {
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}
export function deprecate(fn) {
  return fn;
}
export function debuglog() {
  return () => {};
}
export function promisify(fn) {
  return fn;
}
export const types = {};
export default { inspect, deprecate, debuglog, promisify, types };

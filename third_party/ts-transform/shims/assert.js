function assert(cond, msg) {
  if (!cond) throw new Error(msg || "assertion failed");
}
assert.ok = assert;
assert.equal = (a, b, msg) => assert(a == b, msg);
assert.strictEqual = (a, b, msg) => assert(a === b, msg);
assert.fail = (msg) => {
  throw new Error(msg || "assertion failed");
};
export default assert;
export const ok = assert;

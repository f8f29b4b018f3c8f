// Node built-ins the transformer references but never uses when it runs.
const empty = {};
export default empty;

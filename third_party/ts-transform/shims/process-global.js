import proc from "./process.js";
export { proc as process };

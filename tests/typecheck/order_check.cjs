// Checks the layout rules of the type definitions: the members of every
// interface, and the declarations of the namespaces `config` and
// `BinManager`, are in case-insensitive alphabetical order, and every
// declaration carries a documentation comment.
// Usage: node order_check.cjs <typescript module dir> <config.d.ts>
const ts = require(process.argv[2]);
const fs = require("fs");

const file = process.argv[3];
const text = fs.readFileSync(file, "utf8");
const source = ts.createSourceFile(file, text, ts.ScriptTarget.ES2022, true);
const problems = [];

const nameOf = (node) => {
  if (ts.isVariableStatement(node)) return node.declarationList.declarations[0].name.getText(source);
  return node.name ? node.name.getText(source).replace(/^"|"$/g, "") : undefined;
};
const where = (node) => `line ${source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1}`;
const hasDoc = (node) => ts.getJSDocCommentsAndTags(node).length > 0 || /\/\*\*[\s\S]*\*\/\s*$/.test(text.slice(node.getFullStart(), node.getStart(source)));

function checkSorted(what, nodes) {
  const names = nodes.map(nameOf);
  const sorted = [...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase(), "en"));
  if (names.join() !== sorted.join()) problems.push(`${what} not sorted: ${names.join(", ")}`);
}

function visit(node, path) {
  if (ts.isModuleDeclaration(node) && node.body && ts.isModuleBlock(node.body)) {
    const name = node.name.getText(source);
    const inner = path === "global" ? name : `${path}.${name}`;
    if (name !== "global" && !hasDoc(node)) problems.push(`${inner} has no documentation comment (${where(node)})`);
    if (inner === "config" || inner === "BinManager") checkSorted(`namespace ${inner}`, node.body.statements);
    for (const statement of node.body.statements) visit(statement, name === "global" ? "global" : inner);
    return;
  }
  if (ts.isInterfaceDeclaration(node)) {
    checkSorted(`interface ${path}.${node.name.text}`, [...node.members]);
    for (const member of node.members) {
      if (!hasDoc(member)) problems.push(`${path}.${node.name.text}.${nameOf(member)} has no documentation comment`);
    }
  }
  if (
    (ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node) || ts.isFunctionDeclaration(node) || ts.isVariableStatement(node)) &&
    !hasDoc(node)
  ) {
    problems.push(`${path}.${nameOf(node)} has no documentation comment (${where(node)})`);
  }
}

source.statements.forEach((statement) => visit(statement, "global"));
if (!text.endsWith("\n") || text.endsWith("\n\n")) problems.push("the text must end with exactly one line break");
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}

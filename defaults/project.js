// Project kinds and the marker files that reveal them.

const projectTypes = {
  "golang-package": { description: "Go module", markers: ["**/go.mod"] },
  "npm-package": { description: "Node.js/npm project", markers: ["**/package.json"] },
  "pnpm-package": { description: "pnpm project", markers: ["pnpm-lock.yaml"] },
  "terraform-project": { description: "Terraform infrastructure", markers: ["**/*.tf"] },
  "typst-project": { description: "Typst document", markers: ["**/*.typ"] },
};

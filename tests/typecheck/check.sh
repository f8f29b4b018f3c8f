#!/usr/bin/env bash
# Checks the layout of the built-in type definitions (defaults/config.d.ts),
# then type-checks the sample configuration scripts of this folder against
# them. Usage: check.sh [source dir]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
tsc="$root/third_party/typecheck/node_modules/typescript/bin/tsc"
if [[ ! -f "$tsc" ]]; then
  echo "TypeScript compiler missing at $tsc: run scripts/bootstrap" >&2
  exit 1
fi
node "$root/tests/typecheck/order_check.cjs" "$root/third_party/typecheck/node_modules/typescript" "$root/defaults/config.d.ts"
node "$tsc" --noEmit --pretty false -p "$root/tests/typecheck"
# Once more with the language library alone: the definitions must not lean on
# the browser's (console, for one, is declared by them).
exec node "$tsc" --noEmit --pretty false -p "$root/tests/typecheck/tsconfig.es2022.json"

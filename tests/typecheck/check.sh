#!/usr/bin/env bash
# Type-checks the sample configuration scripts of this folder against the
# built-in type definitions (defaults/config.d.ts). Usage: check.sh [source dir]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
tsc="$root/third_party/typecheck/node_modules/typescript/bin/tsc"
if [[ ! -f "$tsc" ]]; then
  echo "TypeScript compiler missing at $tsc: run scripts/bootstrap" >&2
  exit 1
fi
exec node "$tsc" --noEmit --pretty false -p "$root/tests/typecheck"

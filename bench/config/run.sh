#!/usr/bin/env bash
# Whole-process timings of `quillmere config show` against `git rev-parse
# --show-toplevel`, measured in the same run:
#   1. a repository without quillmere.ts,
#   2. with a 300-line quillmere.ts and a warm transform cache,
#   3. the same with the transform cache cleared before every run (cold).
# Usage: bench/config/run.sh [path to quillmere binary]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/quillmere}"
if [[ ! -x "$bin" ]]; then
  "$root/scripts/build" quillmere
fi
if ! command -v hyperfine >/dev/null 2>&1; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends hyperfine >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QUILLMERE_CACHE_DIR="$work/cache"
plain="$work/plain"
withts="$work/withts"
for d in "$plain" "$withts"; do
  mkdir -p "$d"
  git -C "$d" init -q
done

# A 300-line configuration in TypeScript: types, an enum, a namespace and
# plenty of plain data, like a real project's layer.
python3 - "$withts/quillmere.ts" <<'PY'
import sys
lines = [
    "enum Priority { Format = 0, Lint = 10 }",
    "namespace Globs { export const ts = ['**/*.ts', '**/*.tsx']; }",
    "interface Op { command: string; args: string[]; mode: string; globs: string[]; priority?: number }",
    "type Tools = Record<string, { name: string; operations: Record<string, Op> }>;",
    "const tools: Tools = {};",
]
i = 0
while len(lines) < 297:
    lines += [
        f"tools['tool{i}'] = {{",
        f"  name: 'Tool {i}',",
        "  operations: {",
        f"    lint: {{ command: 'tool{i}', args: ['--check', '{{files}}'], mode: 'batch', globs: Globs.ts, priority: Priority.Lint }} as Op,",
        f"    fix: {{ command: 'tool{i}', args: ['{{files}}'], mode: 'batch', globs: Globs.ts, priority: Priority.Format }} as Op,",
        "  },",
        "};",
    ]
    i += 1
lines += [
    "function getConfig(config: any): any {",
    "  return { ...config, tools: { ...config.tools, ...tools } };",
    "}",
]
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
echo "quillmere.ts: $(wc -l <"$withts/quillmere.ts") lines"
"$bin" config show >/dev/null  # warm the transform cache (from $plain it would not load)
(cd "$withts" && "$bin" config show >/dev/null)

run() {  # name, dir, prepare, command...
  local name=$1 dir=$2 prepare=$3
  shift 3
  (cd "$dir" && hyperfine -N --warmup 3 --min-runs 20 --style none --export-json "$work/$name.json" \
    ${prepare:+--prepare "$prepare"} "$@" >/dev/null)
}
run git "$plain" "" "git rev-parse --show-toplevel"
run plain "$plain" "" "$bin config show"
run warm "$withts" "" "$bin config show"
run cold "$withts" "rm -rf $QUILLMERE_CACHE_DIR/transforms" "$bin config show"

python3 - "$work" <<'PY'
import json, sys, os
d = sys.argv[1]
res = {n: json.load(open(os.path.join(d, n + ".json")))["results"][0] for n in ("git", "plain", "warm", "cold")}
med = {n: r["median"] for n, r in res.items()}
cpu = {n: r["user"] + r["system"] for n, r in res.items()}
g, gc = med["git"], cpu["git"]
print(f"{'case':<40} {'median':>9} {'ratio':>7} {'cpu':>9} {'ratio':>7}")
rows = (("git", "git rev-parse --show-toplevel"), ("plain", "config show, no quillmere.ts"),
        ("warm", "config show, 300-line .ts, warm cache"), ("cold", "config show, 300-line .ts, cold cache"))
for n, label in rows:
    print(f"{label:<40} {med[n]*1000:>7.1f}ms {med[n]/g:>6.1f}x {cpu[n]*1000:>7.1f}ms {cpu[n]/gc:>6.1f}x")
print("ratios are against git rev-parse in the same run; cpu = mean user+system time")
print(f"goal: warm within 4x of git rev-parse (median) -> {'met' if med['warm'] <= 4*g else 'NOT met'}")
for n, label in rows[1:]:
    goal, ok = ("<= 4x", med[n] <= 4 * g) if n == "warm" else ("(reported)", None)
    res_text = "-" if ok is None else ("pass" if ok else "FAIL")
    print(f"| config: {label} | {med[n]*1000:.2f} ms | {g*1000:.2f} ms | {med[n]/g:.2f}x | {goal} | {res_text} |")
PY

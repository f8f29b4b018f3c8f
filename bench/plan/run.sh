#!/usr/bin/env bash
# Planning on top of the walk: `quillmere lint --explain` on the 100,000-file
# tree of bench/walk with four batch tools and marker-based project types,
# against the walker alone (walk_driver) in the same run. Also reports the
# planner's own stages: what detection and task collection add to the scan.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source bench/lib.sh
bench_require hyperfine
bin="$(bench_binary)"

# The tree and walk_driver of bench/walk.
driver="$(bench_build_dir walk_driver)/bench/walk/walk_driver"
tree="$(bench_walk_tree)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/plan.ts" <<'TS'
function getConfig(config: any) {
  const op = (globs: string[]) => ({ command: "true", args: ["{files}"], mode: "batch", globs });
  return { ...config,
    projectTypes: { ...config.projectTypes, any: { markers: ["**/*.txt", "**/*.go", "**/*.js"] } },
    tools: { a: { name: "a", operations: { lint: op(["**/*.go"]) } },
             b: { name: "b", operations: { lint: op(["**/*.js", "**/*.ts"]) } },
             c: { name: "c", operations: { lint: op(["**/*.txt", "**/*.md"]) } },
             d: { name: "d", operations: { lint: op(["**/*"]) } } } };
}
TS
export QUILLMERE_CACHE_DIR="$work/cache"
cd "$tree"
"$bin" lint --explain --config "$work/plan.ts" >/dev/null  # transform cache
hyperfine -N --warmup 2 --runs "${BENCH_RUNS:-10}" --export-json "$work/h.json" \
  --command-name explain "$bin lint --explain --config $work/plan.ts" \
  --command-name walk "$driver $tree" >/dev/null

# The planner's stages, medians over several runs.
for _ in 1 2 3 4 5; do
  QUILLMERE_TIMINGS=1 "$bin" lint --explain --config "$work/plan.ts" 2>&1 |
    grep -E '^(  Scan files|  Detect projects|Collect tasks|Group by priority): '
done >"$work/stages.txt"

python3 - "$work/h.json" "$work/stages.txt" <<'PY'
import json, re, statistics, sys
res = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
def ms(text):
    m = re.match(r"([\d.]+)(µs|ms|s)$", text.strip())
    if not m:
        return 0.0
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "µs" else v * 1000 if unit == "s" else v
stages = {}
for line in open(sys.argv[2]):
    name, _, value = line.strip().partition(": ")
    value = re.sub(r" \(.*\)$", "", value)
    stages.setdefault(name, []).append(ms(value))
med = {k: statistics.median(v) for k, v in stages.items()}
scan = med.get("Scan files", 0.0)
added = med.get("Detect projects", 0.0) + med.get("Collect tasks", 0.0) + med.get("Group by priority", 0.0)
ex, walk = res["explain"], res["walk"]
print(f"| plan: lint --explain, 100k files, whole process vs walker alone | {ex:.2f} ms | {walk:.2f} ms | {ex / walk:.2f}x | (reported) | - |")
ok = scan > 0 and added <= 0.2 * scan
ratio = added / scan if scan else float("inf")
print(f"| plan: planning stages vs the scan, in process | {added:.2f} ms | {scan:.2f} ms | {ratio:.2f}x | <= 0.20x | {'pass' if ok else 'FAIL'} |")
PY

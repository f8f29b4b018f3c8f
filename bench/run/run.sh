#!/usr/bin/env bash
# lint on a generated repository of 20,000 files (a few KB each) with two
# batch tools that succeed (`true`): cold run (cache cleared) and warm run
# (everything cached) against one SHA-256 pass over the same files; per-file
# mode over 2,000 files against `xargs -P4 -n1 true`; peak memory of the
# warm run. All measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
bench_require hyperfine time
bin="$(bench_binary)"

work="${QUILLMERE_RUN_BENCH_DIR:-${TMPDIR:-/tmp}/quillmere-run-bench}"
repo="$work/repo"
if [[ ! -f "$repo/.qm-generated" ]]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  bench_text_files "$repo" 20000
  cat >"$repo/quillmere.ts" <<'TS'
function getConfig(config: any) {
  const batch = { command: "ok", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] };
  return {
    ...config,
    apps: { ...config.apps, ok: { shell: { name: "true" } } },
    projectTypes: { text: { markers: ["**/*.txt"] } },
    tools: { first: { name: "first", operations: { lint: batch } },
             second: { name: "second", operations: { lint: { ...batch, globs: ["pkg*/**/*.txt"] } } } },
  };
}
TS
  git -C "$repo" init -q
  git -C "$repo" add -A >/dev/null
  git -C "$repo" -c user.email=b@example.com -c user.name=bench commit -qm gen
  touch "$repo/.qm-generated"
fi

perfile="$work/perfile"
if [[ ! -f "$perfile/.qm-generated" ]]; then
  rm -rf "$perfile"
  mkdir -p "$perfile"
  for i in $(seq -w 0 1999); do echo "$i" >"$perfile/f$i.txt"; done
  cat >"$perfile/quillmere.ts" <<'TS'
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, ok: { shell: { name: "true" } } },
    projectTypes: { text: { markers: ["**/*.txt"] } },
    tools: { each: { name: "each", operations: { lint: { command: "ok", args: ["{file}"], mode: "per-file",
                                                          globs: ["**/*.txt"], cache: false } } } },
  };
}
TS
  git -C "$perfile" init -q
  touch "$perfile/.qm-generated"
fi

export QUILLMERE_CACHE_DIR="$work/cache"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
cd "$repo"
"$bin" lint >/dev/null  # warm the transform cache and the result cache
# One --prepare per command: only the cold run clears the cache.
hyperfine -N --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$json" \
  --prepare "rm -rf $work/cache/projects" --prepare true --prepare true "$bin lint" \
  "$bin lint" \
  "bash -c 'git ls-files -z | xargs -0 sha256sum >/dev/null'" >/dev/null
read -r cold warm sha < <(python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(*(x["median"] * 1000 for x in r))
PY
)
bench_row "run: cold lint, 20k files" "$cold" "$sha" "(reported)" "-"
bench_row "run: warm lint, 20k files" "$warm" "$sha" "<= 1.5x one SHA-256 pass" \
  "$(python3 -c "print('pass' if $warm <= 1.5 * $sha else 'FAIL')")"
peak=$( { /usr/bin/time -f "%M" "$bin" lint >/dev/null; } 2>&1 | tail -1)
echo "| run: warm lint peak memory | $((peak / 1024)) MB | - | - | < 100 MB | $([[ $peak -lt 102400 ]] && echo pass || echo FAIL) |"

cd "$perfile"
hyperfine -N --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$json" \
  "$bin lint" "bash -c 'ls *.txt | xargs -P4 -n1 true'" >/dev/null
read -r ours ref < <(python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(*(x["median"] * 1000 for x in r))
PY
)
bench_row "run: per-file, 2,000 files" "$ours" "$ref" "<= 1.3x xargs -P4" \
  "$(python3 -c "print('pass' if $ours <= 1.3 * $ref else 'FAIL')")"

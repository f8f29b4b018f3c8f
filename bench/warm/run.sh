#!/usr/bin/env bash
# Warm runs on the commit path: a repository of 20,000 committed files of
# 1-8 KB and one trivial batch tool over all of them. quillmere lint cold
# (cache cleared), warm (nothing changed) and warm after editing 10 files,
# against lefthook (npm package, its bundled binary) and pre-commit (Debian
# package) running the same trivial tool, plus the floors of listing the files
# and hashing them once. All measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
bench_require hyperfine time pre-commit
bin="$(bench_binary)"

work="${QUILLMERE_WARM_BENCH_DIR:-${TMPDIR:-/tmp}/quillmere-warm-bench}"
repo="$work/repo"
mkdir -p "$work"

lhbin="$(bench_lefthook "$work")"

if [[ ! -f "$work/.repo-generated-2" ]]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  bench_text_files "$repo" 20000
  cat >"$repo/quillmere.ts" <<'TS'
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, trivial: { shell: { name: "true" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { trivial: { name: "trivial", operations: {
      lint: { command: "trivial", args: ["{files}"], mode: "batch", globs: ["**/*"] } } } },
  };
}
TS
  cat >"$repo/lefthook.yml" <<'YML'
pre-commit:
  commands:
    trivial:
      glob: "*"
      run: true {all_files}
YML
  cat >"$repo/.pre-commit-config.yaml" <<'YML'
repos:
  - repo: local
    hooks:
      - id: trivial
        name: trivial
        entry: 'true'
        language: system
YML
  git -C "$repo" init -q
  git -C "$repo" add -A >/dev/null
  git -C "$repo" -c user.email=b@example.com -c user.name=bench commit -qm gen
  touch "$work/.repo-generated-2"
fi

export QUILLMERE_CACHE_DIR="$work/cache"
export PRE_COMMIT_HOME="$work/pre-commit-home"
edit="$work/edit10.sh"
cat >"$edit" <<EOF2
#!/usr/bin/env bash
# Rewrites ten files with new content of a new size.
for i in 00007 01234 02468 04000 06543 08888 10101 13579 16000 19999; do
  f=\$(ls "$repo"/pkg*/sub*/file\$i.txt)
  printf 'edit %s %s\n' "\$RANDOM" "\$(date +%s%N)" >>"\$f"
done
EOF2
chmod +x "$edit"

cd "$repo"
"$bin" lint >/dev/null  # transform cache and result cache
pre-commit run --all-files >/dev/null  # pre-commit's own environment set-up
# Files older than the memo's racy window, as in a real checkout.
sleep 3
"$bin" lint >/dev/null

# The ten edited files, and only those, are checked again.
"$edit"
counts="$("$bin" lint | grep -o 'Cache: [0-9]* cached, [0-9]* checked' || true)"
git -C "$repo" checkout -q -- .

json="$work/warm.json"
runs="${BENCH_RUNS:-10}"
# One --prepare per command, in command order.
hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
  --prepare "rm -rf $work/cache/projects" --prepare true --prepare "$edit" \
  --prepare true --prepare true --prepare true --prepare true \
  --command-name cold "$bin lint" \
  --command-name warm "$bin lint" \
  --command-name warm10 "$bin lint" \
  --command-name lefthook "$lhbin run pre-commit --all-files" \
  --command-name pre-commit "pre-commit run --all-files" \
  --command-name ls-files "bash -c 'git ls-files -z | xargs -0 true'" \
  --command-name sha256 "bash -c 'git ls-files -z | xargs -0 -P2 sha256sum >/dev/null'" >/dev/null
git -C "$repo" checkout -q -- .
"$bin" lint >/dev/null
peak=$( { /usr/bin/time -f "%M" "$bin" lint >/dev/null; } 2>&1 | tail -1)

python3 - "$json" "$peak" "$counts" <<'PY'
import json, sys
res = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
peak_mb = int(sys.argv[2]) / 1024
counts = sys.argv[3]
lh, pc = res["lefthook"], res["pre-commit"]
def row(name, ours, ref, goal, ok):
    print(f"| {name} | {ours:.2f} ms | {ref:.2f} ms | {ours / ref:.2f}x | {goal} | {'pass' if ok else 'FAIL'} |")
row("warm: lint, nothing changed, vs lefthook", res["warm"], lh, "<= 0.35x", res["warm"] <= 0.35 * lh)
row("warm: lint, nothing changed, vs pre-commit", res["warm"], pc, "<= 0.2x", res["warm"] <= 0.2 * pc)
row("warm: lint after editing 10 files, vs lefthook", res["warm10"], lh, "<= 0.35x", res["warm10"] <= 0.35 * lh)
row("warm: lint after editing 10 files, vs pre-commit", res["warm10"], pc, "<= 0.2x", res["warm10"] <= 0.2 * pc)
row("warm: cold lint vs lefthook", res["cold"], lh, "<= 1.3x", res["cold"] <= 1.3 * lh)
row("warm: floor, git ls-files to xargs true", res["ls-files"], lh, "(reported)", True)
row("warm: floor, git ls-files to xargs -P2 sha256sum", res["sha256"], lh, "(reported)", True)
print(f"| warm: peak memory, warm lint | {peak_mb:.0f} MB | - | - | <= 60 MB | {'pass' if peak_mb <= 60 else 'FAIL'} |")
ok = counts.endswith(" cached, 10 checked")
print(f"| warm: after editing 10 files | {counts or 'no cache line'} | - | - | exactly 10 checked | {'pass' if ok else 'FAIL'} |")
PY

#!/usr/bin/env bash
# How the cost grows with the repository: repositories of 1,000, 20,000 and
# 100,000 committed files (300,000 with --large or BENCH_LARGE=1), each with
# one trivial batch tool. Per size, in one hyperfine run: quillmere lint
# cold, warm (nothing changed), warm after editing 10 files, and lint
# --file-scoped with 3 staged files, cached and with new content staged
# before each run (so that passes are recorded, as in a real commit);
# lefthook and pre-commit running the same tool over all files and over the
# staged files; git status and git diff --cached; and warm runs, unchanged
# and after 10 edits, with a watchman server of the benchmark's own watching
# the repository. Then peak memory of a cold run against lefthook's (the
# median of three of each), and the
# log-log slope of CPU time against the number of files.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
bench_require hyperfine time pre-commit
bin="$(bench_binary)"
# scripts/bootstrap installs watchman for the tests; the benchmark uses it.
if ! command -v watchman >/dev/null 2>&1; then
  echo "scale: watchman is missing; run scripts/bootstrap" >&2
  exit 1
fi

large="${BENCH_LARGE:-0}"
for arg in "$@"; do [[ "$arg" == --large ]] && large=1; done
sizes=(1000 20000 100000)
((large)) && sizes+=(300000)

work="${QUILLMERE_SCALE_BENCH_DIR:-${TMPDIR:-/tmp}/quillmere-scale-bench}"
mkdir -p "$work"
lhbin="$(bench_lefthook "$work")"

export PRE_COMMIT_HOME="$work/pre-commit-home"

# A private watchman server, shut down when the benchmark ends.
wm="$work/watchman"
rm -rf "$wm"
mkdir -p "$wm"
wmsock="$wm/sock"
watchman --foreground --no-save-state --sockname="$wmsock" --statefile="$wm/state" \
  --logfile="$wm/log" --pidfile="$wm/pid" </dev/null >/dev/null 2>&1 &
wmpid=$!
trap 'watchman --no-spawn --no-local --sockname="$wmsock" shutdown-server >/dev/null 2>&1 || kill "$wmpid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  watchman --no-spawn --no-local --sockname="$wmsock" version >/dev/null 2>&1 && break
  sleep 0.1
done
runs="${BENCH_RUNS:-10}"

# make_repo DIR COUNT: small committed files in nested folders, the three
# tools' configurations, then 3 staged edits.
make_repo() {
  local repo="$1" count="$2"
  if [[ ! -f "$repo/.generated-1" ]]; then
    rm -rf "$repo"
    mkdir -p "$repo"
    python3 - "$repo" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, f"pkg{i // 200:04d}", f"sub{(i // 20) % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:06d}.txt"), "w") as f:
        f.write(f"line one of {i}\nline two\nline three\n")
PY
    cat >"$repo/quillmere.ts" <<'TS'
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, trivial: { shell: { name: "true" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { trivial: { name: "trivial", operations: {
      lint: { command: "trivial", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } } },
  };
}
TS
    cat >"$repo/lefthook.yml" <<'YML'
pre-commit:
  commands:
    trivial:
      glob: "*.txt"
      run: true {staged_files}
all:
  commands:
    trivial:
      glob: "*.txt"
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
        files: '\.txt$'
YML
    git -C "$repo" init -q
    git -C "$repo" add -A >/dev/null
    git -C "$repo" -c user.email=b@example.com -c user.name=bench commit -qm gen
    echo /.generated-1 >>"$repo/.git/info/exclude"
    touch "$repo/.generated-1"
  fi
  git -C "$repo" reset -q --hard
  local f
  for f in pkg0000/sub0/file000001.txt pkg0000/sub5/file000100.txt pkg0004/sub9/file000999.txt; do
    printf 'staged edit\n' >>"$repo/$f"
    git -C "$repo" add -- "$f"
  done
}

results="$work/results.txt"
: >"$results"
for n in "${sizes[@]}"; do
  repo="$work/repo-$n"
  echo "scale: preparing $n files" >&2
  make_repo "$repo" "$n"
  export QUILLMERE_CACHE_DIR="$work/cache-$n"
  edit="$work/edit10-$n.sh"
  cat >"$edit" <<EOF2
#!/usr/bin/env bash
# Appends to ten files spread over the repository of $n files.
for i in \$(seq 1 10); do
  k=\$(( (i * 7919) % $n ))
  printf 'edit %s\\n' "\$(date +%s%N)" >>"$repo/pkg\$(printf %04d \$((k / 200)))/sub\$(( (k / 20) % 10 ))/file\$(printf %06d \$k).txt"
done
EOF2
  chmod +x "$edit"
  restage="$work/restage3-$n.sh"
  cat >"$restage" <<EOF2
#!/usr/bin/env bash
# Gives the 3 staged files new content and stages it, then writes the
# index's cache tree as git commit does before its hooks run.
set -e
cd "$repo"
files=(pkg0000/sub0/file000001.txt pkg0000/sub5/file000100.txt pkg0004/sub9/file000999.txt)
for f in "\${files[@]}"; do printf 'staged edit %s\\n' "\$(date +%s%N)" >>"\$f"; done
git add -- "\${files[@]}"
git write-tree >/dev/null
EOF2
  chmod +x "$restage"
  watchman --no-spawn --no-local --sockname="$wmsock" watch-project "$repo" >/dev/null
  (
    cd "$repo"
    "$bin" lint >/dev/null
    "$bin" lint --file-scoped >/dev/null
    pre-commit run >/dev/null 2>&1 || true # pre-commit's own environment set-up
    sleep 3                                # files older than the memo's racy window, as in a real checkout
    "$bin" lint >/dev/null
  )
  json="$work/scale-$n.json"
  restore="git -C $repo checkout -q -- ."
  (
    cd "$repo"
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
      --prepare "rm -rf $QUILLMERE_CACHE_DIR/projects" --prepare true --prepare "$edit" \
      --prepare "$restore" --prepare "$restage" --prepare true --prepare true --prepare true \
      --prepare true --prepare true --prepare true --prepare true --prepare "$edit" \
      --command-name cold "$bin lint" \
      --command-name warm "$bin lint" \
      --command-name warm10 "$bin lint" \
      --command-name staged "$bin lint --file-scoped" \
      --command-name staged-new "$bin lint --file-scoped" \
      --command-name lefthook-all "$lhbin run all" \
      --command-name lefthook-staged "$lhbin run pre-commit" \
      --command-name pre-commit-all "pre-commit run --all-files" \
      --command-name pre-commit-staged "pre-commit run" \
      --command-name git-status "git status --porcelain" \
      --command-name git-diff-cached "git diff --cached --name-only" \
      --command-name warm-monitor "env WATCHMAN_SOCK=$wmsock $bin lint" \
      --command-name warm10-monitor "env WATCHMAN_SOCK=$wmsock $bin lint" >/dev/null
    git checkout -q -- .
    # Peak memory, the median of three cold runs of each: lefthook's own
    # peak moves by a fifth from run to run with its collector.
    peaks=() lhpeaks=()
    for _ in 1 2 3; do
      rm -rf "$QUILLMERE_CACHE_DIR/projects"
      peaks+=("$({ /usr/bin/time -f "%M" "$bin" lint >/dev/null; } 2>&1 | tail -1)")
      lhpeaks+=("$({ /usr/bin/time -f "%M" "$lhbin" run all >/dev/null; } 2>&1 | tail -1)")
    done
    peak=$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n 2p)
    lhpeak=$(printf '%s\n' "${lhpeaks[@]}" | sort -n | sed -n 2p)
    echo "$n $json $peak $lhpeak" >>"$results"
  )
done

python3 - "$results" "$large" <<'PY'
import json, math, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
large = sys.argv[2] == "1"
data = {}
for n, path, peak, lhpeak in rows:
    res = {r["command"]: r for r in json.load(open(path))["results"]}
    data[int(n)] = (res, int(peak) / 1024, int(lhpeak) / 1024)
sizes = sorted(data)
wall = lambda n, c: data[n][0][c]["median"] * 1000
cpu = lambda n, c: (data[n][0][c]["user"] + data[n][0][c]["system"]) * 1000
def row(name, a, b, goal, ok, unit="ms"):
    ratio = f"{a / b:.2f}x" if b else "-"
    print(f"| {name} | {a:.2f} {unit} | {b:.2f} {unit} | {ratio} | {goal} | {'pass' if ok else 'FAIL'} |")
def slope(cmd):
    xs = [math.log(n) for n in sizes]
    ys = [math.log(max(cpu(n, cmd), 1e-3)) for n in sizes]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
for n in sizes:
    k = f"{n // 1000}k"
    for c in ("cold", "warm", "warm10", "staged", "staged-new", "warm-monitor", "warm10-monitor"):
        peer = "lefthook-staged" if c.startswith("staged") else "lefthook-all"
        name = "staged, new content" if c == "staged-new" else c
        print(f"| scale {k}: {name} vs lefthook (cpu {cpu(n, c):.1f} ms) | {wall(n, c):.2f} ms | "
              f"{wall(n, peer):.2f} ms | {wall(n, c) / wall(n, peer):.2f}x | (reported) | - |")
    print(f"| scale {k}: references | git status {wall(n, 'git-status'):.2f} ms | git diff --cached "
          f"{wall(n, 'git-diff-cached'):.2f} ms | - | pre-commit all {wall(n, 'pre-commit-all'):.0f} ms, "
          f"staged {wall(n, 'pre-commit-staged'):.0f} ms | - |")
big = 100000 if 100000 in data else sizes[-1]
row(f"scale: 3 staged files at {big // 1000}k files, absolute", wall(big, "staged"), 50, "<= 50 ms",
    wall(big, "staged") <= 50)
row(f"scale: 3 staged files at {big // 1000}k files vs lefthook's staged run", wall(big, "staged"),
    wall(big, "lefthook-staged"), "<= 0.1x", wall(big, "staged") <= 0.1 * wall(big, "lefthook-staged"))
s = slope("staged")
print(f"| scale: 3 staged files, slope of cpu time, {sizes[0] // 1000}k to {sizes[-1] // 1000}k | {s:.2f} | "
      f"lefthook {slope('lefthook-staged'):.2f} | - | <= 0.2 | {'pass' if s <= 0.2 else 'FAIL'} |")
print(f"| scale: 3 staged files, new content, slope of cpu time, {sizes[0] // 1000}k to "
      f"{sizes[-1] // 1000}k | {slope('staged-new'):.2f} | cpu {cpu(sizes[0], 'staged-new'):.1f} ms to "
      f"{cpu(sizes[-1], 'staged-new'):.1f} ms | - | (reported) | - |")
row(f"scale: warm, nothing changed, {big // 1000}k files vs git status", wall(big, "warm"),
    wall(big, "git-status"), "<= 0.5x", wall(big, "warm") <= 0.5 * wall(big, "git-status"))
row(f"scale: warm, nothing changed, {big // 1000}k files, with a file monitor", wall(big, "warm-monitor"),
    30, "<= 30 ms", wall(big, "warm-monitor") <= 30)
row(f"scale: warm, nothing changed, {big // 1000}k files, with a file monitor vs without",
    wall(big, "warm-monitor"), wall(big, "warm"), "(reported)", True)
for n in (20000, 300000):
    if n in data:
        row(f"scale: cold at {n // 1000}k files vs lefthook", wall(n, "cold"), wall(n, "lefthook-all"),
            "<= 1.0x", wall(n, "cold") <= wall(n, "lefthook-all"))
top = sizes[-1]
res, peak, lhpeak = data[top]
row(f"scale: peak memory of a cold run at {top // 1000}k files vs lefthook", peak, lhpeak,
    "<= 1.2x" + ("" if top == 300000 else " (goal at 300k)"), peak <= 1.2 * lhpeak, "MB")
for c in ("cold", "warm", "warm10", "lefthook-all", "git-status"):
    print(f"| scale: slope of cpu time, {c} | {slope(c):.2f} | - | - | (reported) | - |")
PY

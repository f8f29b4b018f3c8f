#!/usr/bin/env bash
# The pre-commit path: 3 staged files, one of them also with unstaged
# changes, in a repository of 20,000 committed files (as bench/warm builds
# it). quillmere fix --file-scoped (staged content checked, fixes staged
# again) against lefthook with stage_fixed and pre-commit, each running the
# same trivial tool over the staged files, all in the same run. The same
# quillmere command in repositories of 1,000 and 100,000 files shows that
# the time does not grow with the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
bench_require hyperfine pre-commit
bin="$(bench_binary)"

work="${QUILLMERE_HOOK_BENCH_DIR:-${TMPDIR:-/tmp}/quillmere-hook-bench}"
mkdir -p "$work"

lhbin="$(bench_lefthook "$work")"

# small files for the size comparison, so that 100,000 of them stay cheap
small_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, f"pkg{i // 200:03d}", f"sub{(i // 20) % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:05d}.txt"), "w") as f:
        f.write(f"line one of {i}\nline two\nline three\nline four\nline five\n")
PY
}

# make_repo DIR COUNT KIND: a committed repository with the three
# configurations, then 3 staged edits, the first also edited after staging.
make_repo() {
  local repo="$1" count="$2" kind="$3"
  if [[ ! -f "$repo/.generated-1" ]]; then
    rm -rf "$repo"
    mkdir -p "$repo"
    if [[ "$kind" == text ]]; then bench_text_files "$repo" "$count"; else small_files "$repo" "$count"; fi
    cat >"$repo/quillmere.ts" <<'TS'
function getConfig(config: any) {
  return {
    ...config,
    apps: { ...config.apps, trivial: { shell: { name: "true" } } },
    projectTypes: { any: { markers: ["quillmere.ts"] } },
    tools: { trivial: { name: "trivial", operations: {
      fix: { command: "trivial", args: ["{files}"], mode: "batch", globs: ["**/*.txt"] } } } },
  };
}
TS
    cat >"$repo/lefthook.yml" <<'YML'
pre-commit:
  commands:
    trivial:
      glob: "*.txt"
      run: true {staged_files}
      stage_fixed: true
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
    touch "$repo/.generated-1"
    echo /.generated-1 >>"$repo/.git/info/exclude"
  fi
  git -C "$repo" reset -q --hard
  local a b c
  a="$repo/pkg000/sub0/file00001.txt"
  b="$repo/pkg000/sub5/file00100.txt"
  c="$repo/pkg004/sub9/file00999.txt"
  for f in "$a" "$b" "$c"; do printf 'staged edit\n' >>"$f"; done
  git -C "$repo" add -- "$a" "$b" "$c"
  printf 'unstaged edit\n' >>"$a"
}

export QUILLMERE_CACHE_DIR="$work/cache"
export PRE_COMMIT_HOME="$work/pre-commit-home"
runs="${BENCH_RUNS:-20}"

r20="$work/repo-20000"
make_repo "$r20" 20000 text
r1k="$work/repo-1000"
make_repo "$r1k" 1000 small
r100k="$work/repo-100000"
make_repo "$r100k" 100000 small

for repo in "$r20" "$r1k" "$r100k"; do
  (cd "$repo" && "$bin" fix --file-scoped >/dev/null && "$bin" fix --file-scoped >/dev/null)
done
(cd "$r20" && { pre-commit run >/dev/null 2>&1 || true; })  # pre-commit's own environment set-up
state="$(cd "$r20" && git diff --binary; git diff --cached --binary)"

json="$work/hook.json"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  --command-name ours "bash -c 'cd $r20 && exec $bin fix --file-scoped'" \
  --command-name lefthook "bash -c 'cd $r20 && exec $lhbin run pre-commit'" \
  --command-name pre-commit "bash -c 'cd $r20 && exec pre-commit run'" \
  --command-name ours-1k "bash -c 'cd $r1k && exec $bin fix --file-scoped'" \
  --command-name ours-100k "bash -c 'cd $r100k && exec $bin fix --file-scoped'" >/dev/null

# Every tool must have left the staged and unstaged changes as they were.
after="$(cd "$r20" && git diff --binary; git diff --cached --binary)"
intact=1
[[ "$state" == "$after" ]] || intact=0

python3 - "$json" "$intact" <<'PY'
import json, sys
res = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
intact = sys.argv[2] == "1"
ours, lh, pc = res["ours"], res["lefthook"], res["pre-commit"]
def row(name, a, b, goal, ok):
    print(f"| {name} | {a:.2f} ms | {b:.2f} ms | {a / b:.2f}x | {goal} | {'pass' if ok else 'FAIL'} |")
row("hook: 3 staged (1 partly), 20k files, vs lefthook stage_fixed", ours, lh, "<= 0.5x", ours <= 0.5 * lh)
row("hook: 3 staged (1 partly), 20k files, vs pre-commit", ours, pc, "<= 0.25x", ours <= 0.25 * pc)
k1, k100 = res["ours-1k"], res["ours-100k"]
row("hook: ours at 100k files vs at 1k files", k100, k1, "flat (<= 1.5x)", k100 <= 1.5 * k1)
print(f"| hook: staged and unstaged changes intact after all runs | {'yes' if intact else 'no'} | - | - | intact | {'pass' if intact else 'FAIL'} |")
PY

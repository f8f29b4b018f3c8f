#!/usr/bin/env bash
# Times the walker (walk_driver) against fd and git on a generated tree of
# about 100,000 files, in the same hyperfine run, and prints medians, ratios
# and peak memory. Installs hyperfine, fd-find and time when missing.
#
#   bench/walk/run.sh            # tree in $TMPDIR/quillmere-walk-tree
#   QUILLMERE_WALK_TREE=/dir BUILD_DIR=build bench/walk/run.sh
#   RUNS=30 bench/walk/run.sh    # more runs per command (default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v fdfind >/dev/null || need+=(fd-find)
[[ -x /usr/bin/time ]] || need+=(time)
command -v git >/dev/null || need+=(git)
command -v python3 >/dev/null || need+=(python3)
if ((${#need[@]})); then
  echo "run.sh: installing ${need[*]}" >&2
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

source bench/lib.sh
build_dir="$(bench_build_dir walk_driver bench_walk)"
driver="$build_dir/bench/walk/walk_driver"
bench="$build_dir/bench/walk/bench_walk"
tree="$(bench_walk_tree)"

ours=("$driver" "$tree")
fd=(fdfind --type f --hidden --exclude .git . "$tree")
gitls=(git -C "$tree" ls-files --cached --others --exclude-standard)
# hyperfine takes each command as one line of shell words.
words() { printf '%q ' "$@"; }

n_ours=$("${ours[@]}" | wc -l)
n_fd=$("${fd[@]}" | wc -l)
n_git=$("${gitls[@]}" | wc -l)
echo "paths listed: quillmere $n_ours, fd $n_fd, git $n_git ($(nproc) cores)"
if [[ "$n_ours" != "$n_git" ]]; then echo "run.sh: warning: the walker and git disagree" >&2; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The same walk taking unchanged directories from the listings the warm-up
# runs kept, as a warm run does.
remembered=("$driver" --remember "$work/cache" "$tree")
hyperfine --style basic --warmup 3 --runs "${RUNS:-20}" -N --export-json "$work/h.json" \
  -n quillmere "$(words "${ours[@]}")" -n remembered "$(words "${remembered[@]}")" \
  -n fd "$(words "${fd[@]}")" -n git "$(words "${gitls[@]}")" >/dev/null

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
mem_ours=$(peak "${ours[@]}")
mem_remembered=$(peak "${remembered[@]}")
mem_fd=$(peak "${fd[@]}")
mem_git=$(peak "${gitls[@]}")

python3 - "$work/h.json" "$mem_ours" "$mem_fd" "$mem_git" "$mem_remembered" <<'PY'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mem = dict(zip(["quillmere", "fd", "git"], map(int, sys.argv[2:5])))
mem["remembered"] = int(sys.argv[5])
ours = res["quillmere"]["median"]
print(f"{'command':<10} {'median':>10} {'min':>10} {'max':>10} {'ratio':>8} {'peak RSS':>10}")
for name in ["quillmere", "remembered", "fd", "git"]:
    r = res[name]
    print(f"{name:<10} {r['median']*1000:>8.1f}ms {r['min']*1000:>8.1f}ms {r['max']*1000:>8.1f}ms "
          f"{r['median']/ours:>7.2f}x {mem[name]/1024:>8.1f}MB")
print(f"quillmere / fd median ratio: {ours/res['fd']['median']:.2f} (goal <= 1.00)")
print(f"quillmere / git median ratio: {ours/res['git']['median']:.2f}")
print(f"remembered listings / fresh walk median ratio: {res['remembered']['median']/ours:.2f}")
print(f"quillmere peak memory: {mem['quillmere']/1024:.1f} MB (goal < 64 MB)")
fd, git = res["fd"]["median"], res["git"]["median"]
print(f"| walk: 100k files vs fd | {ours*1000:.2f} ms | {fd*1000:.2f} ms | {ours/fd:.2f}x | <= 1.00x | {'pass' if ours <= fd else 'FAIL'} |")
print(f"| walk: 100k files vs git ls-files | {ours*1000:.2f} ms | {git*1000:.2f} ms | {ours/git:.2f}x | (reported) | - |")
m = mem['quillmere']/1024
print(f"| walk: peak memory | {m:.1f} MB | - | - | < 64 MB | {'pass' if m < 64 else 'FAIL'} |")
PY

if [[ "${GBENCH:-1}" == "1" ]]; then
  QUILLMERE_WALK_TREE="$tree" "$bench" --benchmark_min_time=0.5 2>/dev/null
fi

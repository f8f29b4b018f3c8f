# shellcheck shell=bash
# Shared helpers for the benchmark scripts. Each benchmark prints rows of
#   name | ours (ms) | reference (ms) | ratio | goal | result
# Tools that only benchmarks need are installed here, never by scripts/test.

bench_require() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -q '^installed$'; then missing+=("$pkg"); fi
  done
  if ((${#missing[@]})); then
    echo "bench: installing ${missing[*]}" >&2
    local sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Builds the release binary once and prints its path.
bench_binary() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  "$root/scripts/build" quillmere >/dev/null
  echo "$root/build/quillmere"
}

bench_row() {
  local name="$1" ours="$2" ref="$3" goal="$4" result="$5"
  python3 - "$name" "$ours" "$ref" "$goal" "$result" <<'PY'
import sys
name, ours, ref, goal, result = sys.argv[1:]
ours, ref = float(ours), float(ref)
ratio = ours / ref if ref else float("inf")
print(f"| {name} | {ours:.2f} ms | {ref:.2f} ms | {ratio:.2f}x | {goal} | {result} |")
PY
}

# Configures the benchmark build (build-bench, or $BUILD_DIR) and builds the
# given targets; prints the build directory's absolute path.
bench_build_dir() {
  local root dir
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dir="${BUILD_DIR:-build-bench}"
  [[ "$dir" = /* ]] || dir="$root/$dir"
  if [[ ! -f "$dir/build.ninja" ]] || ! grep -q '^QUILLMERE_BENCH:BOOL=ON' "$dir/CMakeCache.txt"; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BENCH=ON >/dev/null
  fi
  cmake --build "$dir" --target "$@" >/dev/null
  echo "$dir"
}

# The 100,000-file tree of bench/walk (regenerated when its generator
# changes); prints its path.
bench_walk_tree() {
  local root tree stamp
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  tree="${QUILLMERE_WALK_TREE:-${TMPDIR:-/tmp}/quillmere-walk-tree}"
  stamp="$(sha256sum "$root/bench/walk/gen_tree.py" | cut -d' ' -f1)"
  if [[ "$(cat "$tree/.git/qm-walk-stamp" 2>/dev/null)" != "$stamp" ]]; then
    rm -rf "$tree"
    python3 "$root/bench/walk/gen_tree.py" "$tree" >&2
    git -C "$tree" init -q
    echo "$stamp" >"$tree/.git/qm-walk-stamp"
  fi
  echo "$tree"
}

# Writes COUNT files of 1-8 KB of random text into DIR, deterministically,
# as DIR/pkgNNN/subN/fileNNNNN.txt (200 files per package, 20 per sub).
bench_text_files() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(count)
for i in range(count):
    d = os.path.join(root, f"pkg{i // 200:03d}", f"sub{(i // 20) % 10}")
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(1024, 8192)
    with open(os.path.join(d, f"file{i:05d}.txt"), "w") as f:
        f.write("".join(rnd.choice("abcdefghij \n") for _ in range(size)))
PY
}

# lefthook from the npm registry into DIR/npm (installed once); prints the
# platform binary the package ships, not its node wrapper.
bench_lefthook() {
  local work="$1" bin
  if [[ ! -x "$work/npm/node_modules/.bin/lefthook" ]]; then
    mkdir -p "$work/npm"
    (cd "$work/npm" && npm init -y >/dev/null && npm install --no-audit --no-fund lefthook@2 >/dev/null)
  fi
  bin="$(find "$work/npm/node_modules" -path '*lefthook-linux-*' -name lefthook -type f -perm -u+x | head -1)"
  echo "${bin:-$work/npm/node_modules/.bin/lefthook}"
}

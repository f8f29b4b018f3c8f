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

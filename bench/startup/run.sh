#!/usr/bin/env bash
# Whole-process start-up: `quillmere version` and `quillmere hook git pre-commit`
# against /bin/true, measured in the same run. Goal: version within 5 ms of true.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
bench_require hyperfine
bin="$(bench_binary)"

json="$(mktemp)"
hyperfine -N --warmup 20 --runs "${BENCH_RUNS:-200}" --export-json "$json" \
  "/bin/true" "$bin version" "$bin hook git pre-commit" >/dev/null
read -r t_true t_version t_hook < <(python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(*(x["median"] * 1000 for x in r))
PY
)
rm -f "$json"
bench_row "startup: version" "$t_version" "$t_true" "within 5 ms of /bin/true" \
  "$(python3 -c "print('pass' if $t_version - $t_true <= 5 else 'FAIL')")"
bench_row "startup: hook git pre-commit" "$t_hook" "$t_true" "(reported)" "-"

#!/usr/bin/env bash
# run-fuzzers.sh <fuzz build dir> <seconds each>: runs every fuzz_* target
# with its seed corpus; any crash, leak, hang or sanitizer report fails.
set -euo pipefail
build=$1
seconds=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
found=0
while IFS= read -r target; do
  found=1
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=0 "$work" \
    >"$work.log" 2>&1 || { tail -50 "$work.log"; echo "fuzz: $name FAILED"; exit 1; }
  grep -E "^(#[0-9]+ *DONE|Done)" "$work.log" | tail -1 || true
  rm -rf "$work" "$work.log"
done < <(find "$build" -type f -name 'fuzz_*' -perm -u+x | sort)
[ $found -eq 1 ] || echo "fuzz: no targets built"

#!/usr/bin/env bash
# run.sh SECONDS PROGRAM WORKDIR SEEDS...: one libFuzzer run, failing on any finding. New inputs
# go to WORKDIR/corpus (the seeds stay untouched), a crashing input to WORKDIR/.
set -euo pipefail
seconds=$1 program=$2 work=$3
shift 3
mkdir -p "$work/corpus"
# Seeds may be files; libFuzzer takes folders, so files are copied into a folder of their own.
seed_dir="$work/seeds"
rm -rf "$seed_dir" && mkdir -p "$seed_dir"
dirs=()
for s in "$@"; do
  if [ -d "$s" ]; then dirs+=("$s"); else cp "$s" "$seed_dir/"; fi
done
echo "fuzz: $(basename "$program") for ${seconds}s"
if ! "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seed_dir" "${dirs[@]}" > "$work/log.txt" 2>&1; then
  tail -n 60 "$work/log.txt"
  echo "fuzz: $(basename "$program") found a problem; the input is in $work/"
  exit 1
fi
grep -E '^stat::number_of_executed_units' "$work/log.txt" || true

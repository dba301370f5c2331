#!/usr/bin/env bash
# Builds the fuzz targets (clang-19, libFuzzer, ASan + UBSan) and runs each for the given
# number of seconds (default 60) on its corpus, with its dictionary (fuzz/dict/). A crash
# leaves its input in build/fuzz/artifacts/<target>/; turn it into an ordinary test.
# Usage: scripts/fuzz.sh [seconds] [target...]; 0 seconds is the smoke run the test command
# does: every seed, then a fixed number of mutated inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
smoke_runs=2000
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
((${#targets[@]})) ||
  targets=(json_fuzz channel_fuzz discovery_fuzz plist_fuzz command_line_fuzz manifest_fuzz
           portal_store_fuzz signed_sums_fuzz)
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus" "$artifacts"
  seeds=(fuzz/seeds/$target)
  if [[ $target == json_fuzz ]]; then seeds+=(testdata/JSONTestSuite/test_parsing); fi
  common=(-dict="fuzz/dict/$target.dict" -artifact_prefix="$artifacts/" -print_final_stats=1)
  if ((seconds == 0)); then
    echo "== $target: its seeds and $smoke_runs more inputs"
    # A scratch first folder: libFuzzer adds what it finds there, never to the seeds.
    scratch=$(mktemp -d)
    run=(build/fuzz/bin/$target "$scratch" "${seeds[@]}" -runs="$smoke_runs" -seed=1 "${common[@]}")
  else
    echo "== $target: ${seconds} s"
    run=(build/fuzz/bin/$target "$corpus" "${seeds[@]}" -max_total_time="$seconds"
         -max_len=65536 "${common[@]}")
  fi
  if "${run[@]}" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$log" || true
  else
    status=1
    grep -E -A30 "ERROR|SUMMARY" "$log" | head -40
    echo "!! $target failed: $log, inputs in $artifacts"
  fi
  if ((seconds == 0)); then rm -rf "$scratch"; fi
done
exit $status

#!/usr/bin/env bash
# Builds the fuzz targets (clang-19, libFuzzer, ASan + UBSan) and runs each for the given
# number of seconds (default 60). A crash leaves its input in build/fuzz/artifacts/<target>/;
# turn it into an ordinary test. Usage: scripts/fuzz.sh [seconds] [target...]; 0 seconds only
# runs every target over its seeds (what the test command does).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
((${#targets[@]})) || targets=(json_fuzz discovery_fuzz plist_fuzz command_line_fuzz manifest_fuzz)
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus" "$artifacts"
  seeds=(fuzz/seeds/$target)
  if [[ $target == json_fuzz ]]; then seeds+=(testdata/JSONTestSuite/test_parsing); fi
  if ((seconds == 0)); then
    echo "== $target: its seeds"
    run=(build/fuzz/bin/$target "${seeds[@]}" -runs=0)
  else
    echo "== $target: ${seconds} s"
    run=(build/fuzz/bin/$target "$corpus" "${seeds[@]}" -max_total_time="$seconds"
         -max_len=65536 -artifact_prefix="$artifacts/" -print_final_stats=1)
  fi
  if "${run[@]}" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|DONE" "$log" || true
  else
    status=1
    grep -E -A30 "ERROR|SUMMARY" "$log" | head -40
    echo "!! $target failed: $log, inputs in $artifacts"
  fi
done
exit $status

#!/usr/bin/env bash
# The whole test suite: native (with AddressSanitizer and UBSan) and Windows (mingw-w64,
# under a private Wine prefix), then the fuzz targets over their seeds. Ends with one verdict
# per stage, its counts read from ctest's log and libFuzzer's output, and the total time.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
source scripts/verdicts.sh
started=$SECONDS
stage=""      # the stage under way, until its verdict is in
verdicts=()
status=0

# The last lines, however the run ends (a failed build stops it).
finish() {
  local code=$1 took
  if [ -n "$stage" ]; then verdicts+=("$stage: FAILED, stopped with exit status $code (see above)"); fi
  took=$(duration $((SECONDS - started)))
  printf '\n'
  for line in "${verdicts[@]}"; do printf '>> %s\n' "$line"; done
  if [ "$code" -eq 0 ]; then
    printf '>> every stage passed, in %s\n' "$took"
  else
    printf '>> FAILED (exit status %d), in %s\n' "$code" "$took"
  fi
}
trap 'finish $?' EXIT

# "ok" or "FAILED", then the counts.
verdict_of() { # stage, its status, counts text
  local outcome=ok
  [ "$2" -eq 0 ] || outcome=FAILED
  verdicts+=("$1: $outcome, $3")
  stage=""
}

stage=setup
step_begin "installing what every stage needs (apt, only what is missing)" \
  "seconds; 5 to 10 minutes on a fresh machine"
bash scripts/setup.sh
step_end
stage=""
for preset in sanitize windows; do
  stage=$preset
  step_begin "$preset: configure and build" \
    "about 10 minutes on a busy two-core machine, less when little changed"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  step_end
  case $preset in
    sanitize) took="about 6 minutes" ;;
    windows) took="about 10 minutes, each test under Wine" ;;
  esac
  step_begin "$preset: test" "$took"
  tested=0
  ctest --preset "$preset" -j2 2>&1 | tee "build/$preset/ctest-output.txt" || tested=1
  step_end
  read -r passed failed skipped entries skipped_entries < <(ctest_counts \
    "build/$preset/Testing/Temporary/LastTest.log" "build/$preset/ctest-output.txt")
  verdict_of "$preset" "$tested" "$passed passed, $failed failed, $skipped skipped (test cases of $entries ctest tests, $skipped_entries of them skipped whole)"
  ((tested == 0)) || status=1
done
stage=fuzz
step_begin "fuzz: build the targets and run each over its seeds" "about 5 minutes"
fuzz_output=$(mktemp)
fuzzed=0
bash scripts/fuzz.sh 0 | tee "$fuzz_output" || fuzzed=1
step_end
read -r passed failed skipped inputs < <(fuzz_counts "$fuzz_output")
rm -f "$fuzz_output"
verdict_of fuzz "$fuzzed" "$passed passed, $failed failed, $skipped skipped (targets; $inputs inputs run)"
((fuzzed == 0)) || status=1
exit $status

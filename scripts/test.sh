#!/usr/bin/env bash
# The whole test suite: native (with AddressSanitizer and UBSan) and Windows (mingw-w64,
# under a private Wine prefix), then the fuzz targets over their seeds. Exits non-zero when
# anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
step_begin "checking the packages the builds need (apt installs what is missing)" \
  "seconds; several minutes on a fresh machine"
bash scripts/setup.sh windows
step_end
status=0
for preset in sanitize windows; do
  step_begin "$preset: configure and build" "about 10 minutes on two free cores, less when little changed"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  step_end
  case $preset in
    sanitize) took="about 5 minutes" ;;
    windows) took="about 10 minutes, each test under Wine" ;;
  esac
  step_begin "$preset: test" "$took"
  ctest --preset "$preset" -j2 || status=1
  step_end
done
step_begin "fuzz: build the targets and run each over its seeds" "about 5 minutes"
bash scripts/fuzz.sh 0 || status=1
step_end
exit $status

#!/usr/bin/env bash
# The whole test suite: native (with AddressSanitizer and UBSan) and Windows (mingw-w64,
# under a private Wine prefix), then the fuzz targets over their seeds. Exits non-zero when
# anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
for preset in sanitize windows; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: test"
  ctest --preset "$preset" -j2 || status=1
done
echo "== fuzz targets over their seeds"
bash scripts/fuzz.sh 0 || status=1
exit $status

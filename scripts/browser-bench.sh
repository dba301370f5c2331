#!/usr/bin/env bash
# Benchmark (not a test): quill-host's sendNativeMessage round trip in headless Chromium beside
# a bare host. Builds the release programs it needs; extra arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quill-host quill-host-setup bare-host >/dev/null
exec python3 quill-host/bench/browser_bench.py build/release/bin "$@"

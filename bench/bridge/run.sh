#!/bin/bash
# bench/bridge/run.sh [ROUND_TRIPS]: builds bridge_bench and runs it in a throw-away desktop
# (Xvfb and a private bus, as the tests have). BUILD_DIR (default build) is the build to use.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bridge_bench -j4 >/dev/null
exec tests/env/with-desktop.sh -- "$build/bench/bridge_bench" "$@"

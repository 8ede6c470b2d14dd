#!/usr/bin/env bash
# The web page's tests: builds the page (web/build.sh), runs the engine's own
# tests compiled with emscripten under node, then drives the page in the
# system's Chromium with playwright-core: its zips against kss-decode's files
# (kss-decode and kss-gen come from the normal CMake tree, build/), the
# merge, input without pictures, the keyboard. Ends with "N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/install-deps.sh all
export NODE_PATH=/usr/share/nodejs
jobs=${JOBS:-$(nproc)}

echo "== kss-decode and kss-gen, the reference =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target kss-decode kss-gen

echo "== The page =="
index=$(JOBS=$jobs web/build.sh | tail -n 1)
echo "$index"

echo "== The engine's tests under node =="
# Their own tree: they read and write real files (NODERAWFS), which the
# page's engine, living in a browser, must not be linked with.
emcmake cmake -S . -B build-wasm-tests -DKSS_ENGINE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS="-sNODERAWFS=1 -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB" \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/node >/dev/null
cmake --build build-wasm-tests -j"$jobs" --target decoding_tests
engine_log=$(mktemp)
engine_status=0
node build-wasm-tests/decoding/tests/decoding_tests.js --gtest_brief=1 2>&1 | tee "$engine_log" || engine_status=$?
engine_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$engine_log")
engine_failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$engine_log")
rm -f "$engine_log"
engine_passed=${engine_passed:-0}
engine_failed=${engine_failed:-0}
# A crash that prints no summary still counts as a failure.
[ "$engine_status" -ne 0 ] && [ "$engine_failed" -eq 0 ] && engine_failed=1

echo "== The page in Chromium =="
# npm comes with many a node; Debian's where there is none.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
(cd web && npm ci --no-audit --no-fund --silent)
browser_log=$(mktemp)
node web/tests/browser.test.mjs 2>&1 | tee "$browser_log" || true
summary=$(tail -n 1 "$browser_log")
rm -f "$browser_log"
browser_passed=$(echo "$summary" | sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1/p')
browser_failed=$(echo "$summary" | sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\2/p')
[ -n "$browser_passed" ] || { browser_passed=0; browser_failed=1; }

passed=$((engine_passed + browser_passed))
failed=$((engine_failed + browser_failed))
echo "Engine under node: $engine_passed passed, $engine_failed failed; page in Chromium: $browser_passed passed, $browser_failed failed"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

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
  -DCMAKE_EXE_LINKER_FLAGS="-sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB" >/dev/null
cmake --build build-wasm-tests -j"$jobs" --target decoding_tests
engine_status=0
node build-wasm-tests/decoding/tests/decoding_tests.js --gtest_brief=1 || engine_status=$?

echo "== The page in Chromium =="
(cd web && npm ci --no-audit --no-fund --silent)
browser_status=0
node web/tests/browser.test.mjs || browser_status=$?
[ "$engine_status" -eq 0 ] && [ "$browser_status" -eq 0 ]

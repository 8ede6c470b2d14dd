#!/usr/bin/env bash
# Builds and runs every test: the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the engine for Windows
# under Wine, the web page in a real browser, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh all
jobs=$(nproc)

echo "== Build and test =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Sanitizer build and test =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKSS_SANITIZE=ON -DKSS_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j"$jobs"

if [ -x tools/windows-tests.sh ]; then
  echo "== The engine for Windows, under Wine =="
  tools/windows-tests.sh
fi

if [ -x web/test.sh ]; then
  echo "== The web page in Chromium =="
  web/test.sh
fi

if [ -x fuzz/run.sh ]; then
  echo "== Fuzzing (short run) =="
  fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

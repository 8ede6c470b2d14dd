#!/usr/bin/env bash
# Cross-builds the engine and its tests for 64-bit Windows with mingw-w64
# and runs the tests under Wine, printing GoogleTest's summary of each test
# program. Exits non-zero when a build or a test fails.
#
#   tools/windows-tests.sh            build in build-windows/ and test
#   BUILD_DIR=somewhere tools/windows-tests.sh
#
# Needs the packages in tools/install-deps.sh's windows_packages (installed
# by `tools/install-deps.sh all`). Wine keeps its Windows folder (the
# "prefix") inside the build folder, made afresh on the first run with no
# window and no question asked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-windows}
start=$(date +%s)

cmake -S . -B "$build" -DKSS_ENGINE_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"

# Debian names the 64-bit loader wine (wine64 is its package).
wine=$(command -v wine || command -v wine64 || true)
if [ -z "$wine" ]; then
  echo "windows-tests: wine is not installed (tools/install-deps.sh all)" >&2
  exit 1
fi
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all       # Wine's own notes would bury the tests' output
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer on the first start
export DISPLAY=             # nothing to show: no window may open
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi

tests=("$build/decoding/tests/decoding_tests.exe")
failed=0
for exe in "${tests[@]}"; do
  echo "== $(basename "$exe") under Wine =="
  log=$(mktemp)
  # The whole output goes to a log; the summary and any failure are shown.
  if "$wine" "$exe" </dev/null >"$log" 2>&1; then status=0; else status=$?; fi
  grep -E '^\[ *(FAILED|PASSED|  SKIPPED) *\]|tests? from .* ran|Failure$|^[^ ].*:[0-9]+: ' "$log" || true
  if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$log"; then
    echo "windows-tests: $(basename "$exe") failed (exit $status); its output:" >&2
    tail -n 80 "$log" >&2
    failed=1
  fi
  rm -f "$log"
done
wineserver -k 2>/dev/null || true
echo "windows-tests: $(( $(date +%s) - start )) s, build included"
exit "$failed"

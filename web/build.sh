#!/usr/bin/env bash
# Builds the web page into build-web/ (one folder, ready to copy to a web
# server or to open from the disk) and prints the path of its index.html as
# its last line. The engine is compiled with Debian's emscripten in
# build-wasm/, which also holds the engine's tests for node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Debian's emscripten finds its node modules (acorn) only there.
export NODE_PATH=/usr/share/nodejs
# Bulk memory operations (every browser of the last years has them): the
# engine's copies become one instruction instead of a loop.
emcmake cmake -S . -B build-wasm -DKSS_ENGINE_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS=-mbulk-memory -DCMAKE_EXE_LINKER_FLAGS=-mbulk-memory >/dev/null
cmake --build build-wasm -j"${JOBS:-2}" --target "${KSS_WASM_TARGETS:-kss-engine}" >&2
node web/tools/bundle.mjs build-wasm/web/kss-engine.js build-web >&2
echo "$root/build-web/index.html"

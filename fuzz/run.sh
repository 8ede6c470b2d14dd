#!/usr/bin/env bash
# Builds the fuzz target and runs it for SECONDS seconds (default 60) on a
# working copy of the seed corpus; exits non-zero on any finding.
#
#   fuzz/run.sh [SECONDS] [extra libFuzzer options...]
#
# Seeds: fuzz/corpus/kss-gen/ is what `kss-gen seeds DIR` writes (redo it
# when the generator's frames change), fuzz/corpus/found/ what earlier runs
# found beyond the seeds (minimized with -merge=1), the rest are hand-built
# by fuzz/make-seeds.py for corners the generator doesn't aim at.
# The working corpus lives in build-fuzz/corpus and grows from run to run on
# the same machine; fuzz/corpus (the seeds) is never written. A finding is
# saved as build-fuzz/artifacts/crash-* (or leak-*, timeout-*, oom-*):
# replay it with `build-fuzz/kss_fuzz FILE`, then keep it as a regression
# case in fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
out=build-fuzz
mkdir -p "$out/corpus" "$out/artifacts"

cxx=${FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-14; do
    command -v "$c" >/dev/null 2>&1 && { cxx=$c; break; }
  done
fi
[ -n "$cxx" ] || { echo "fuzz/run.sh: clang++ not found (install clang and libclang-rt-14-dev)" >&2; exit 1; }

# Rebuild only when a source changed. The engine is built with libFuzzer's
# coverage feedback; the target's own checks and reference decoder are not,
# so the fuzzer steers by the engine's branches alone and runs faster.
# Runs started side by side (one per core) take turns here, so that only the
# first builds and the others use what it built.
sources=(decoding/*.cpp decoding/*.h fuzz/kss_fuzz.cpp fuzz/HexTextReference.h fuzz/coverage-ignore.txt fuzz/run.sh)
exec 9>"$out/build.lock"
flock 9
if [ ! -x "$out/kss_fuzz" ] || [ -n "$(find "${sources[@]}" -newer "$out/kss_fuzz" 2>/dev/null)" ]; then
  echo "Building $out/kss_fuzz with $cxx"
  common=(-std=c++20 -g -Wall -Wextra -fno-sanitize-recover=all -fno-omit-frame-pointer -Idecoding)
  mkdir -p "$out/obj"
  objects=()
  for src in decoding/*.cpp; do
    # The engine's system calls are Linux's here; Windows' file is for
    # the cross build.
    [ "$(basename "$src")" = SystemWindows.cpp ] && continue
    obj=$out/obj/$(basename "$src" .cpp).o
    "$cxx" "${common[@]}" -O1 -fsanitize=fuzzer-no-link,address,undefined \
      -fsanitize-coverage-ignorelist=fuzz/coverage-ignore.txt -c "$src" -o "$obj"
    objects+=("$obj")
  done
  "$cxx" "${common[@]}" -O2 -fsanitize=address,undefined -c fuzz/kss_fuzz.cpp -o "$out/obj/kss_fuzz.o"
  "$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" "$out/obj/kss_fuzz.o" -o "$out/kss_fuzz.tmp"
  mv "$out/kss_fuzz.tmp" "$out/kss_fuzz"
fi
flock -u 9

# The target decodes into memory; only every 500th input also goes through
# real files, under TMPDIR: a memory file system keeps those cheap. Each run
# gets its own folder, removed at the end whatever happens.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=$out
tmp=$(mktemp -d "$base/kss-fuzz-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "Fuzzing for ${seconds}s (corpus $out/corpus, seeds fuzz/corpus and fuzz/regressions)"
status=0
# A smaller quarantine and no filling of fresh blocks keep AddressSanitizer's
# allocator from setting the pace; use-after-free is still caught within the
# last 64 MB freed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:max_malloc_fill_size=0}
TMPDIR=$tmp "$out/kss_fuzz" \
  -max_total_time="$seconds" -max_len=36000 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$@" "$out/corpus" fuzz/corpus fuzz/regressions || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: the fuzzer found a problem (exit $status); see $out/artifacts/" >&2
  exit "$status"
fi
echo "fuzz/run.sh: no finding in ${seconds}s"

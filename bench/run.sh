#!/usr/bin/env bash
# Runs the benchmark: builds a Release tree in build-bench, makes the
# recordings (once) in a scratch folder and prints decode throughput against
# the read-and-write floor, peak memory on two 1 GiB recordings, a batch of
# 2,000 recordings of 100 descriptions against the same bytes as one, live
# decoding through a loopback TNC stand-in against the same recording from
# a file, the window's open command against kss-decode, the gallery with
# every picture of the recording, a merge of two stations' recordings of
# one transmission against decoding one of them, what gap-filling across
# copies of a thumbnail costs the decode pass, and the same two stations'
# recordings served live at once to one session against one alone.
# Last, the soak: a day of a 9,600-baud station's traffic (about 100 MB)
# through a loopback TNC stand-in that restarts, resets and vanishes, to a
# live session (KSS_BENCH_SOAK=0 leaves it out; it takes several minutes).
#
#   bench/run.sh                 256 MB recording, 3 runs each
#   KSS_BENCH_MB=512 KSS_BENCH_RUNS=5 KSS_BENCH_DIR=/var/tmp/kss bench/run.sh
#
# The scratch folder (default /tmp/kss-bench) needs about 1.8 GB for the
# recordings plus room for one pass's output files.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${KSS_BENCH_MB:-256}
runs=${KSS_BENCH_RUNS:-3}
work=${KSS_BENCH_DIR:-/tmp/kss-bench}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKSS_BUILD_UI=ON -DKSS_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target kss-gen kss-bench kss-live-bench \
  kss-decode kss-window-bench kss-gallery-bench kss-merge-bench kss-soak-bench >/dev/null
gen=build-bench/tools/kss-gen/kss-gen
mkdir -p "$work"

# Recordings are deterministic, so they are made only when missing.
if [ ! -f "$work/bench-$mb.kss" ] || [ ! -f "$work/plan-$mb/writes.txt" ]; then
  rm -rf "$work/plan-$mb"
  "$gen" bench "$work/bench-$mb.kss" "$mb" "$work/plan-$mb"
fi
if [ ! -f "$work/memory-1024.kss" ]; then
  "$gen" bench "$work/memory-1024.kss" 1024
fi

build-bench/bench/kss-bench run "$work/bench-$mb.kss" "$work/plan-$mb" \
  "$work/memory-1024.kss" "$work" "$runs"
echo
build-bench/bench/kss-bench batch "$work" 2000 100 "$runs"
echo
build-bench/bench/kss-live-bench "$work/bench-$mb.kss" "$work" "$runs"
echo
build-bench/bench/kss-window-bench "$work/bench-$mb.kss" "$work" \
  build-bench/tools/kss-decode/kss-decode "$runs"
echo

# The recording's pictures listed three times (three passes' worth, about
# 149,000 tiles at 256 MB).
build-bench/bench/kss-gallery-bench build-bench/tools/kss-decode/kss-decode "$work/bench-$mb.kss" \
  "$work/gallery-$mb" 3
echo

# Two stations' recordings of the same transmission, each losing a chunk of
# every third thumbnail (other ones).
for station in 1 2; do
  if [ ! -f "$work/station$station-$mb.kss" ]; then
    "$gen" bench-station "$work/station$station-$mb.kss" "$mb" "$station"
  fi
done
build-bench/bench/kss-merge-bench run "$work/station1-$mb.kss" "$work/station2-$mb.kss" "$work" "$runs"
echo
# The decode pass over station 1, then over both (every thumbnail twice),
# with and without gap-filling across copies, against the floor.
build-bench/bench/kss-bench gaps "$work/station1-$mb.kss" "$work/station2-$mb.kss" "$work" "$runs"
echo
# Both stations live at once, each from a loopback TNC stand-in, to one
# session, against station 1 alone; the output against kss-decode --merge.
build-bench/bench/kss-live-bench stations "$work/station1-$mb.kss" "$work/station2-$mb.kss" "$work" "$runs" \
  build-bench/tools/kss-decode/kss-decode

if [ "${KSS_BENCH_SOAK:-1}" != 0 ]; then
  echo
  # About a day at 1,200 bytes a second.
  if [ ! -f "$work/day.kss" ]; then
    "$gen" bench "$work/day.kss" 99
  fi
  build-bench/bench/kss-soak-bench "$work/day.kss" "$work" build-bench/tools/kss-decode/kss-decode
fi

#!/bin/sh
# The program tried with the keyboard alone, read as a screen reader reads
# it: starts it on a fresh output folder on a real X server (Xvfb) with a
# window manager (openbox, when installed), on a private session bus where
# the AT-SPI bus and registry start on demand, and drives it with
# keyboard-tryout.py, which prints what a screen reader hears at each step.
#
#   tools/keyboard-tryout.sh [BUILD_DIR [SHOTS_DIR [LARGE_MB]]]
#
# BUILD_DIR defaults to build/; screenshots go to SHOTS_DIR (none when
# empty); LARGE_MB (default 300) is the size of the recording whose open is
# cancelled half-way, made with kss-gen (0 leaves that step out).
# Needs xvfb, dbus, at-spi2-core, python3-pyatspi, x11-utils (xprop),
# x11-apps (xwd) and netpbm (for the screenshots); openbox if installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
shots=${2:-}
[ -z "$shots" ] || { mkdir -p "$shots"; shots=$(cd "$shots" && pwd); }
large_mb=${3:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/out" "$work/saved" "$work/config" "$work/runtime" "$work/home" "$work/data"
chmod 700 "$work/runtime"
large=
if [ "$large_mb" -gt 0 ]; then
  large="$work/large.kss"
  "$build/tools/kss-gen/kss-gen" bench "$large" "$large_mb" >/dev/null
fi

# -noreset: by default the server resets whenever its last client leaves,
# and a client connecting during that reset is refused. The accessibility
# bus's launcher connects and leaves before a slow program connects, so
# without it the program sometimes can't open the display.
dbus-run-session -- xvfb-run -a -n 150 -s "-screen 0 1280x900x24 -nolisten tcp -noreset" sh -c '
  dbus-update-activation-environment DISPLAY XAUTHORITY 2>/dev/null || true
  wm=
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 & wm=$!
    # The program'"'"'s window is mapped once the window manager runs, which
    # gives it the focus.
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $tries -ge 100 ]; do
      sleep 0.1; tries=$((tries + 1))
    done
  fi
  # A desktop without a file manager: no application is set to open folders.
  export HOME="$3/home" XDG_CONFIG_HOME="$3/config" XDG_RUNTIME_DIR="$3/runtime" \
         XDG_DATA_HOME="$3/data" XDG_DATA_DIRS="$3/data"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
    "$1/app/kelvora-image-decoder" --output "$3/out" >"$3/program.log" 2>&1 &
  app=$!
  status=0
  TRYOUT_PID=$app TRYOUT_SAMPLE="$2/samples/sample.kss" TRYOUT_LARGE="$4" TRYOUT_SAVE="$3/saved/boat.png" \
    TRYOUT_ONLY_LARGE="${TRYOUT_ONLY_LARGE:-}" TRYOUT_SHOTS="$5" TRYOUT_OUT="$3/out" /usr/bin/python3 -u "$2/tools/keyboard-tryout.py" || status=$?
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  [ -z "$wm" ] || { kill $wm 2>/dev/null || true; wait $wm 2>/dev/null || true; }
  [ $status -eq 0 ] || cat "$3/program.log" >&2
  exit $status' sh "$build" "$root" "$work" "$large" "$shots"

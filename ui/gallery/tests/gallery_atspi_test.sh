#!/bin/sh
# Runs GalleryDemo on a real X server (Xvfb) with Qt's accessibility bridge
# on, on a private session bus where the AT-SPI bus and registry start on
# demand, and reads and drives it with gallery_atspi_test.py.
#   gallery_atspi_test.sh GALLERY_DEMO KSS_DECODE RECORDING
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
status=0
# xvfb-run -a takes the first free display from -n on, but two runs started
# together (ctest runs tests side by side) can both take it: each of the
# scripts that start an X server begins its search at a number of its own.
# -noreset: by default the server resets whenever its last client leaves,
# and a client connecting during that reset is refused. The accessibility
# bus's launcher connects and leaves before a slow program connects, so
# without it the program sometimes can't open the display.
dbus-run-session -- xvfb-run -a -n 110 -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" sh -c '
  # The registry, started on demand by the bus, sends the test'"'"'s key
  # presses to this X server.
  dbus-update-activation-environment DISPLAY XAUTHORITY 2>/dev/null || true
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$4/config" \
    "$1" "$2" "$3" "$4/out" --quit-after 60000 >"$4/demo.log" 2>&1 &
  app=$!
  status=0
  /usr/bin/python3 "$5" || status=$?
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  [ $status -eq 0 ] || cat "$4/demo.log" >&2
  exit $status' sh "$1" "$2" "$3" "$work" "$here/gallery_atspi_test.py" || status=$?
exit $status

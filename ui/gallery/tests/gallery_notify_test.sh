#!/bin/sh
# A live session's pictures raise desktop notices: GalleryDemo --live, with
# no window active, against dunst (a real notification server) on a private
# session bus under Xvfb; dunst's history must hold the notices.
#   gallery_notify_test.sh GALLERY_DEMO KSS_DECODE RECORDING
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
status=0
# -noreset: by default the server resets whenever its last client leaves,
# and a client connecting during that reset is refused. The accessibility
# bus's launcher connects and leaves before a slow program connects, so
# without it the program sometimes can't open the display.
dbus-run-session -- xvfb-run -a -n 130 -s "-screen 0 1024x768x24 -nolisten tcp -noreset" sh -c '
  work=$4
  # A server started on demand by the bus finds the X server too.
  dbus-update-activation-environment DISPLAY XAUTHORITY 2>/dev/null || true
  printf "[global]\n    history_length = 100\n" >"$work/dunstrc"
  dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  dunst=$!
  # Wait until dunst owns the notification service.
  i=0
  until dunstctl count >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 50 ] || { echo "dunst did not start" >&2; cat "$work/dunst.log" >&2; exit 1; }
    sleep 0.1
  done
  XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$1" "$2" "$3" "$work/out" --live --quit-after 5000 >"$work/demo.log" 2>&1
  sleep 0.5
  # Notices on screen join the history when they close.
  dunstctl close-all
  sleep 0.3
  dunstctl history >"$work/history.json"
  kill $dunst 2>/dev/null || true
  /usr/bin/python3 - "$work/history.json" "$work/demo.log" <<"PY"
import json, sys
history = json.load(open(sys.argv[1]))["data"][0]
demo = open(sys.argv[2]).read()
summaries = [n["summary"]["data"] for n in history]
print("demo said:", demo.strip().splitlines())
print("dunst holds:", summaries)
if not summaries:
    sys.exit("FAIL: no notice reached the server")
if not any(s.startswith("New picture: icon_1.bmp") for s in summaries):
    sys.exit("FAIL: the first picture had no notice of its own")
if len(summaries) >= 15:
    sys.exit("FAIL: pictures close together were not gathered")
for n in history:
    if n["appname"]["data"] != "Kelvora Image Decoder":
        sys.exit("FAIL: wrong application name")
icons = [n.get("icon_path", {}).get("data", "") for n in history]
if not any(p.endswith((".bmp", ".jpg")) for p in icons):
    sys.exit(f"FAIL: no notice carried its picture: {icons}")
bodies = [n["body"]["data"] for n in history]
print("bodies:", bodies)
print("PASS")
PY
' sh "$1" "$2" "$3" "$work" || status=$?
exit $status

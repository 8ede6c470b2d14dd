#!/usr/bin/env bash
# The Debian package, tried as a new user would: built with cpack, checked
# with lintian, installed with apt-get, the program started from /usr/bin
# the way the desktop entry starts it with a recording as its argument, a
# second start handing its file over, then the package removed again.
#
#   deb.sh BUILD_FOLDER SAMPLE.kss
#
# Only as root on Debian (it installs a package); exits 77, which the test
# suite counts as skipped, anywhere else. The machine is left as it was,
# whatever happens: the package is removed and the programs started are
# ended.
set -euo pipefail
build=$1
sample=$2
package=kelvora-image-decoder
id=org.example.KelvoraImageDecoder

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
[ -r /etc/debian_version ] && command -v apt-get >/dev/null && command -v dpkg-query >/dev/null ||
  skip "not a Debian system"
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx 'not-installed'; then
  skip "$package is installed on this machine already; the test leaves it alone"
fi
for tool in cpack lintian dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
first=
installed=0
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  if [ $installed -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >/dev/null 2>&1 ||
      dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "== cpack"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work"/out/*.deb)
echo "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Found by dpkg-shlibdeps in the binaries, not written down by hand.
for library in libqt6widgets6 libqt6network6 libc6; do
  [[ "$depends" == *"$library"* ]] || fail "the package doesn't depend on $library"
done

echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

echo "== apt-get install"
ls -A /usr/bin >"$work/usr-bin.before"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get could not install the package"; }
dpkg-query -L "$package" >"$work/files"
[ -x /usr/bin/kelvora-image-decoder ] || fail "/usr/bin/kelvora-image-decoder is missing"

# A new user: an empty home, a runtime folder of their own, no display.
home="$work/home"
runtime="$work/runtime"
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
as_user=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_PICTURES_DIR HOME="$home" XDG_RUNTIME_DIR="$runtime"
         QT_QPA_PLATFORM=offscreen)
pictures="$home/Pictures/Kelvora Image Decoder"

# Started the way the desktop entry starts it, %F being the recording.
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$id.desktop")
read -r -a command <<<"${exec_line/\%F/$sample}"
echo "== ${command[*]}"
(cd "$work" && exec timeout 300 "${as_user[@]}" "${command[@]}" >"$work/first.log" 2>&1) &
first=$!

wait_for() {  # FILE SECONDS
  for _ in $(seq $(( $2 * 10 ))); do
    [ -f "$1" ] && return 0
    kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; fail "the program ended early"; }
    sleep 0.1
  done
  cat "$work/first.log"
  fail "$1 did not appear"
}
wait_for "$pictures/thumb_description.txt" 60
wait_for "$pictures/icon_6.bmp" 10
ls "$pictures"
icons=$(ls "$pictures" | grep -c '^icon_[0-9]*\.bmp$' || true)
thumbnails=$(ls "$pictures" | grep -c '^thumb_[0-9A-F]\{8\}\.jpg$' || true)
[ "$icons" -eq 6 ] && [ "$thumbnails" -eq 9 ] || fail "$icons icons and $thumbnails thumbnails, not 6 and 9"

ls -A /usr/bin >"$work/usr-bin.after"
cmp -s "$work/usr-bin.before" <(grep -vxFf <(sed 's|^/usr/bin/||' "$work/files") "$work/usr-bin.after") ||
  fail "something was written into /usr/bin: $(diff "$work/usr-bin.before" "$work/usr-bin.after")"

echo "== second start"
cp "$sample" "$work/again.kss"
(cd "$work" && timeout 60 "${as_user[@]}" /usr/bin/kelvora-image-decoder again.kss) ||
  fail "the second start did not hand over its file and end"
wait_for "$pictures/icon_12.bmp" 30
kill -0 "$first" || fail "the first window is gone"
[ "$(grep -c . "$pictures/thumb_description.txt")" -eq 18 ] || fail "the index doesn't hold both selections"

echo "== apt-get remove"
kill "$first"
wait "$first" 2>/dev/null || true
first=
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get could not remove the package"; }
installed=0
left=$(while read -r path; do if [ -f "$path" ]; then echo "$path"; fi; done <"$work/files")
[ -z "$left" ] || fail "left behind: $left"
echo "package built, installed, tried and removed"

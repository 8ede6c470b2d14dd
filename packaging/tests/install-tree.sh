#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file of
# the desktop program is where the desktop looks for it, that the
# freedesktop validators accept the desktop entry and the AppStream
# metadata, that the MIME package gives .kss files their type, and that the
# installed programs run.
#
#   install-tree.sh BUILD_FOLDER
set -euo pipefail
build=$1
id=org.example.KelvoraImageDecoder
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/kelvora-image-decoder
  bin/kss-decode
  share/applications/$id.desktop
  share/mime/packages/$id.xml
  share/metainfo/$id.metainfo.xml
  share/man/man1/kelvora-image-decoder.1.gz
  share/man/man1/kss-decode.1.gz
  share/doc/kelvora-image-decoder/copyright
  share/doc/kelvora-image-decoder/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
# Nothing else: no test programs, generators or build leftovers.
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "installed files differ from the list:
$(diff <(echo "$wanted") <(echo "$installed") || true)"

for program in kelvora-image-decoder kss-decode; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# Each icon is a PNG of the size its folder names (width and height are
# big-endian at bytes 16 to 23 of the file).
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || continue
  read -r -d '' -a header < <(od -An -tu1 -N24 "$png") || true
  [ "${header[1]} ${header[2]} ${header[3]}" = "80 78 71" ] || fail "$png is not a PNG"
  width=$(( (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19] ))
  height=$(( (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23] ))
  [ "$width x $height" = "$size x $size" ] || fail "$png is $width x $height"
done

desktop="$prefix/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
grep -qx 'Exec=kelvora-image-decoder %F' "$desktop" || fail "the desktop entry doesn't start the program with %F"
grep -q '^MimeType=.*application/x-kiss-recording;' "$desktop" || fail "the desktop entry doesn't open recordings"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry doesn't name the icon"

appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli rejects the metadata"

# The MIME package, compiled as the system would: *.kss is a recording.
if command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" || fail "update-mime-database rejects $id.xml"
  grep -q '^50:application/x-kiss-recording:\*\.kss$' "$prefix/share/mime/globs2" ||
    fail ".kss has no MIME type of its own"
  grep -q '^application/x-kiss-recording:org\.example\.KelvoraImageDecoder$' "$prefix/share/mime/icons" ||
    fail "recordings don't show the program's icon"
else
  fail "update-mime-database is missing (tools/install-deps.sh installs shared-mime-info)"
fi

for page in kelvora-image-decoder kss-decode; do
  gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1" ||
    fail "the manual page of $page is broken"
done

# The installed programs run, and say the same version as the build's.
version=$("$build/app/kelvora-image-decoder" --version)
[ "$("$prefix/bin/kelvora-image-decoder" --version)" = "$version" ] || fail "installed window program: wrong version"
[ "$("$prefix/bin/kss-decode" --version)" = "kss-decode ${version#kelvora-image-decoder }" ] ||
  fail "installed kss-decode: wrong version"
grep -q "version=\"${version#kelvora-image-decoder }\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata names another release"

[ $failed -eq 0 ] && echo "install tree: all files in place, validators pass"
exit $failed

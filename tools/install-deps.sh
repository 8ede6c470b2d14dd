#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fuzzer need, if
# any are missing. Needs root (or sudo) only when something has to be installed.
#
#   tools/install-deps.sh        what the desktop program's build and tests need
#   tools/install-deps.sh all    that, and what the other targets' tests need
#                                (the engine for Windows under Wine, the web page
#                                in a real browser)
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev
  qt6-base-dev
  # Serial-port TNCs, and the pseudo-terminal pair their tests run over.
  qt6-serialport-dev socat
  clang libclang-rt-14-dev
  fontconfig fonts-dejavu-core fonts-liberation
  desktop-file-utils appstream shared-mime-info
  # xdg-open shows folders and pictures; xdg-mime tells beforehand whether
  # an application is set to open folders (and the tests ask it).
  xdg-utils
  dpkg-dev lintian
  # A real KISS-over-TCP peer for the live tests: gr_satellites serves the
  # frames it reads as a KISS TCP server.
  gr-satellites gnuradio
  # The gallery draws thumbnails while their chunks arrive with libjpeg's
  # suspending input, which tells how many rows a beginning decodes.
  libjpeg62-turbo-dev
  # An independent decoder for the test of those rows: libjpeg's djpeg
  # decodes the same truncated bytes.
  libjpeg-turbo-progs
  # Its window is read and driven through AT-SPI in a test (a private session
  # bus with the accessibility registry, a real X server), and its desktop
  # notices go to a real notification server.
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0 xvfb xauth dunst
)

# The engine cross-built for Windows and tested under Wine: the compiler
# with C++ threads, GoogleTest's sources (built for Windows with the
# engine), and Wine (Debian's wine64 is the 64-bit loader, run as wine).
windows_packages=(
  g++-mingw-w64-x86-64-posix googletest wine wine64
)

# The web page: the engine in WebAssembly, tested in a real browser.
web_packages=(
  emscripten
  # The browser the page's tests drive (through playwright-core from npm;
  # web/test.sh installs Debian's npm where no npm is on the path).
  chromium
)

if [ "${1:-}" = "all" ]; then
  packages+=("${windows_packages[@]}" "${web_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Missing packages and no root rights: install ${missing[*]} and try again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages zeld needs to build, run and test. Does nothing when
# they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest
  nodejs
  desktop-file-utils
  # the Debian package: cpack's library dependency scan needs file; lintian checks it
  file lintian
  # imagemagick: the build makes an application's icon sizes and .ico with its convert
  xvfb xauth xdotool openbox wmctrl trayer dbus-x11 imagemagick
  weston
  at-spi2-core gir1.2-atspi-2.0 python3-gi libglib2.0-bin
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "zeld: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages zeld needs, by group; does nothing for the packages
# that are present already.
#
#   install-deps.sh [GROUP...]   (no group: build and test)
#     build     what the native build needs (compilers, GTK, WebKitGTK, ...)
#     test      what the tests, the run script and the fuzzers need besides
#     windows   the Windows target's cross build, zip and installer
#     wine      the Windows target's tests
#
# The test command installs the build group first and the others while the first
# build runs. When ZELD_APT_UPDATE_STAMP names a file, the package lists are
# updated only while it does not exist yet (once per run of the test command).
set -euo pipefail

group_build=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest
  # node: the sidecar tests find it when the build is configured
  nodejs
  # imagemagick: the build makes an application's icon sizes and .ico with its convert
  imagemagick
)
group_test=(
  clang-format desktop-file-utils
  # the Debian package: cpack's library dependency scan needs file; lintian checks it
  file lintian
  xvfb xauth xdotool x11-utils openbox wmctrl trayer dbus-x11
  weston
  at-spi2-core gir1.2-atspi-2.0 python3-gi libglib2.0-bin
  clang-16 libclang-rt-16-dev
)
# The boot page's embedding tool is built natively for the Windows build too.
# osslsigncode signs the program, the uninstaller and the installer (a builder's
# certificate); openssl makes the tests' throw-away one.
group_windows=(g++-mingw-w64-x86-64-posix nsis cmake ninja-build g++ pkg-config nlohmann-json3-dev libbrotli-dev
  libglib2.0-dev osslsigncode)
group_wine=(wine64 wine googletest xvfb openssl)

groups=("$@")
[ ${#groups[@]} -ne 0 ] || groups=(build test)
packages=()
for group in "${groups[@]}"; do
  case $group in
    build) packages+=("${group_build[@]}") ;;
    test) packages+=("${group_test[@]}") ;;
    windows) packages+=("${group_windows[@]}") ;;
    wine) packages+=("${group_wine[@]}") ;;
    *)
      echo "install-deps: unknown group \"$group\" (build, test, windows or wine)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

echo "zeld: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ -z "${ZELD_APT_UPDATE_STAMP:-}" ] || [ ! -e "$ZELD_APT_UPDATE_STAMP" ]; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  [ -z "${ZELD_APT_UPDATE_STAMP:-}" ] || touch "$ZELD_APT_UPDATE_STAMP"
fi
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"

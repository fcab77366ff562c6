#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256) through Debian's
# osslsigncode, with the code-signing certificate the builder names:
#
#   ZELD_SIGN_PKCS12         the certificate and its key, a PKCS#12 file
#   ZELD_SIGN_PASSWORD       its password (set, even if empty)
#   ZELD_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional: without one
#                            a signature ends with the certificate)
#
#   sign-windows.sh [--name TEXT] FILE...
#
# The password reaches osslsigncode in a private file (mode 0600, removed at the
# end), never on a command line; nothing of it is printed. The packaging runs this
# for the program, the uninstaller and the installer (packaging/windows.cmake).
set -euo pipefail
name=()
if [ "${1:-}" = --name ]; then
  name=(-n "$2")
  shift 2
fi
if [ -z "${ZELD_SIGN_PKCS12:-}" ] || [ ! -r "$ZELD_SIGN_PKCS12" ]; then
  echo "sign-windows: ZELD_SIGN_PKCS12 must name a readable PKCS#12 file" >&2
  exit 2
fi
if [ -z "${ZELD_SIGN_PASSWORD+set}" ]; then
  echo "sign-windows: ZELD_SIGN_PASSWORD (the PKCS#12 file's password) is not set" >&2
  exit 2
fi
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is missing (scripts/install-deps.sh windows)" >&2; exit 1; }

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
(umask 077 && printf '%s' "$ZELD_SIGN_PASSWORD" >"$private/password")
timestamp=()
[ -z "${ZELD_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$ZELD_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  signed="$file.signed"
  if ! osslsigncode sign -pkcs12 "$ZELD_SIGN_PKCS12" -readpass "$private/password" -h sha256 "${name[@]}" \
    "${timestamp[@]}" -in "$file" -out "$signed" >"$private/log" 2>&1; then
    rm -f "$signed"
    echo "sign-windows: signing $file failed:" >&2
    cat "$private/log" >&2
    exit 1
  fi
  mv -f "$signed" "$file"
  echo "sign-windows: signed $file" >&2
done

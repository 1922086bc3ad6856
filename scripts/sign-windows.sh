#!/usr/bin/env bash
# Signs Windows programs in place with osslsigncode (Authenticode, SHA-256):
#   scripts/sign-windows.sh FILE.exe...
# The certificate comes from the environment:
#   KVX_SIGN_PKCS12          the certificate with its private key (.p12 / .pfx)
#   KVX_SIGN_PASSWORD_FILE   a file whose first line is its password (never on the command line)
#   KVX_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server, so the signature outlives the certificate
#   KVX_SIGN_CAFILE          optional: the roots the signature is verified against after signing
#                            (default: the system's; a test's throwaway root otherwise)
# Each file is signed into a copy that is verified and then moved over the original, so a failed
# signing leaves the file as it was. Exits non-zero, saying why, when anything fails.
set -euo pipefail
: "${KVX_SIGN_PKCS12:?sign-windows: KVX_SIGN_PKCS12 names no certificate}"
: "${KVX_SIGN_PASSWORD_FILE:?sign-windows: KVX_SIGN_PASSWORD_FILE names no password file}"
[ -r "$KVX_SIGN_PKCS12" ] || { echo "sign-windows: cannot read the certificate $KVX_SIGN_PKCS12" >&2; exit 1; }
[ -r "$KVX_SIGN_PASSWORD_FILE" ] || { echo "sign-windows: cannot read the password file $KVX_SIGN_PASSWORD_FILE" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is missing (scripts/setup.sh installs it)" >&2; exit 1; }

name="${KVX_SIGN_DESCRIPTION:-KVX-520 Updater}"
for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  args=(sign -pkcs12 "$KVX_SIGN_PKCS12" -readpass "$KVX_SIGN_PASSWORD_FILE" -h sha256 -n "$name" -in "$file" -out "$signed")
  [ -n "${KVX_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$KVX_SIGN_TIMESTAMP_URL")
  if ! osslsigncode "${args[@]}" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2; rm -f "$signed" "$signed.log"
    echo "sign-windows: signing $file failed" >&2; exit 1
  fi
  verify=(verify -in "$signed")
  [ -n "${KVX_SIGN_CAFILE:-}" ] && verify+=(-CAfile "$KVX_SIGN_CAFILE")
  if ! osslsigncode "${verify[@]}" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2; rm -f "$signed" "$signed.log"
    echo "sign-windows: the signature of $file does not verify" >&2; exit 1
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  echo "sign-windows: signed $(basename "$file")"
done

#!/usr/bin/env bash
# The Debian package as an owner meets it: build it, lintian it, install it with apt-get, run the
# installed kvx-update on the emulator and the installed window through its desktop entry's Exec
# line, check that every file is where the package says, purge it and check nothing is left.
#
#   scripts/package-test.sh [BUILD_DIR]        (default build/; needs root or sudo, apt-get)
#
# Exit status 0 passed, 1 failed, 77 skipped (no apt-get/root, or the package is installed
# already and is left alone).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"   # start_xvfb
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
started=$(date +%s.%N)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; exit 77; }
since() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$started" "$(date +%s.%N)"; }
phase() { echo "--- $* (at $(since) s)"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null || skip "needs root (or sudo) to install the package"
  SUDO="sudo -n"
fi
command -v apt-get >/dev/null || skip "apt-get is not here"
if dpkg-query -W -f='${Status}' kvx-updater 2>/dev/null | grep -qv 'not-installed'; then
  skip "kvx-updater is installed on this machine already; not touching it (apt-get purge kvx-updater first)"
fi

work="$(mktemp -d /tmp/kvx-package-test.XXXXXX)"
# The programs' update history goes to the test's folder, never to the history of whoever runs it.
export XDG_STATE_HOME="$work/state"
xpid=""; apppid=""
installed=0
cleanup() {
  [ -n "$apppid" ] && kill "$apppid" 2>/dev/null && wait "$apppid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  # A test that stopped half-way must not leave the package on the machine.
  [ "$installed" = 1 ] && $SUDO apt-get -o DPkg::Lock::Timeout=600 purge -y -qq kvx-updater >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# ---------------------------------------------------------------------------
phase "build"
deb=$(bash "$here/scripts/package.sh" "$build" | tail -n 1)
[ -f "$deb" ] || { fail "no package built"; exit 1; }
ok "built $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

phase "lintian"
if command -v lintian >/dev/null; then
  # Errors and warnings fail the test; the README lists the informational tags that remain.
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
  grep -v 'running with root privileges' "$work/lintian.txt" || true
  if grep -Eq '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings"; else ok "lintian: no errors, no warnings"; fi
else
  fail "lintian is not installed"
fi

phase "install"
apt_get install -y -qq --no-install-recommends "$(readlink -f "$deb")" >"$work/install.log" 2>&1 \
  && installed=1 && ok "apt-get install ./$(basename "$deb")" || { fail "apt-get install"; cat "$work/install.log" >&2; exit 1; }
dpkg-query -L kvx-updater >"$work/files.txt"

# Every file the package lists is there, and the ones an owner looks for are among them.
missing=0
while read -r path; do [ -e "$path" ] || [ -L "$path" ] || { fail "listed but missing: $path"; missing=1; }; done <"$work/files.txt"
[ "$missing" = 0 ] && ok "every file the package lists is installed"
expect=(/usr/bin/kvx-updater /usr/bin/kvx-update /usr/bin/kvx-upd
        /usr/lib/kvx-updater/kvx-updater /usr/lib/kvx-updater/KVX-520_UP.upd
        /usr/lib/udev/rules.d/70-kvx-520.rules /usr/share/applications/kvx-updater.desktop
        /usr/share/icons/hicolor/scalable/apps/kvx-updater.svg
        /usr/share/man/man1/kvx-updater.1.gz /usr/share/man/man1/kvx-update.1.gz /usr/share/man/man1/kvx-upd.1.gz
        /usr/share/doc/kvx-updater/copyright /usr/share/doc/kvx-updater/changelog.gz)
for size in 16 24 32 48 64 128 256; do expect+=("/usr/share/icons/hicolor/${size}x${size}/apps/kvx-updater.png"); done
for path in "${expect[@]}"; do
  grep -qxF "$path" "$work/files.txt" && [ -e "$path" ] && ok "$path" || fail "$path is not installed by the package"
done
metainfo=$(grep -E '^/usr/share/metainfo/.+\.metainfo\.xml$' "$work/files.txt" | head -n 1)
[ -n "$metainfo" ] && ok "$metainfo" || fail "no AppStream metainfo in /usr/share/metainfo"

for size in 16 24 32 48 64 128 256; do
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
        "/usr/share/icons/hicolor/${size}x${size}/apps/kvx-updater.png" 2>/dev/null)
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
desktop-file-validate /usr/share/applications/kvx-updater.desktop && ok "desktop entry valid" || fail "desktop-file-validate"
[ "$(grep -c '^Name\[' /usr/share/applications/kvx-updater.desktop)" -eq 11 ] && [ "$(grep -c '^Comment\[' /usr/share/applications/kvx-updater.desktop)" -eq 11 ] \
  && ok "desktop entry: Name and Comment in English and eleven more languages" || fail "desktop entry lacks languages"
[ -n "$metainfo" ] && { appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 && ok "metainfo valid" || { fail "appstreamcli validate"; cat "$work/appstream.txt" >&2; }; }
for page in kvx-updater kvx-update kvx-upd; do
  zcat "/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH \"*$page\"* \"*1\"*" && ok "man page $page(1)" || fail "man page $page(1) has no title line"
done
grep -q 'ATTRS{idVendor}=="[0-9a-f]\{4\}", ATTRS{idProduct}=="[0-9a-f]\{4\}", TAG+="uaccess"' /usr/lib/udev/rules.d/70-kvx-520.rules \
  && ok "udev rule names the controller" || fail "udev rule"
for f in /usr/lib/kvx-updater/kvx-updater /usr/lib/kvx-updater/kvx-update /usr/bin/kvx-upd; do
  readelf -S "$f" | grep -q '\.debug_info' && fail "$f carries debug information" || true
done
ok "binaries carry no debug information"

phase "the installed programs"
ver=$(/usr/bin/kvx-update --version)
grep -q "^kvx-update $(dpkg-query -W -f='${Version}' kvx-updater)\$" <<<"$ver" && ok "kvx-update --version is the package's version" || fail "kvx-update --version: $ver"
if dpkg-query -W -f='${Description}' kvx-updater | grep -q 'shared test USB identity'; then
  grep -q 'shared test USB identity' <<<"$ver" && ok "--version names the shared test USB identity, as the description does" || fail "--version does not name the test identity"
fi
out=$(cd "$work" && /usr/bin/kvx-update --emulate --json 2>"$work/update.err"); rc=$?
result=$(python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["result"])' <<<"$out" 2>/dev/null)
[ "$rc" = 0 ] && [ "$result" = complete ] && ok "installed kvx-update --emulate --json: complete, stdout only JSON" \
  || { fail "installed kvx-update --emulate --json: exit $rc, stdout '$out'"; cat "$work/update.err" >&2; }
/usr/bin/kvx-upd inspect /usr/lib/kvx-updater/KVX-520_UP.upd >/dev/null && ok "the packed update file is accepted" || fail "kvx-upd inspect of the packed update file"

# The window, started as the desktop menu starts it: the Exec line, field codes taken out.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/kvx-updater.desktop | head -n 1 | sed 's/ *%[fFuUick]//g')
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  if start_xvfb 191 289 800x600x24 "$work/xvfb.log"; then xpid=$xvfb_pid; num=${xvfb_display#:}; else num=""; fi
  if [ -z "$num" ]; then
    fail "Xvfb did not start"
  else
    # As an owner starts it: an ordinary user (nobody, when this runs as root), whose one
    # instance is not any updater window root may have open on this machine.
    as_user=()
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
      as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    fi
    mkdir -p "$work/home" && chmod 755 "$work" && chown "$(id -u nobody 2>/dev/null || id -u)" "$work/home" 2>/dev/null
    # A runtime folder, as a desktop session gives one. The single-instance link lives in the
    # user's own places whatever the environment says: as nobody, no other window of this
    # machine's is there (run as another user, a window of that user's would be handed to).
    runtime_owner="$(id -u)"; [ ${#as_user[@]} -gt 0 ] && runtime_owner="$(id -u nobody)"
    mkdir -m 0700 "$work/runtime" && chown "$runtime_owner" "$work/runtime"
    (cd "$work/home" && HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$num" LANGUAGE=en exec "${as_user[@]}" sh -c "exec $exec_line" >"$work/window.log" 2>&1) &
    apppid=$!
    wid=""
    for _ in $(seq 600); do
      wid=$(DISPLAY=":$num" xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | head -n 1)
      [ -n "$wid" ] && break
      kill -0 "$apppid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$wid" ] && [ "$(readlink -f "/proc/$apppid/exe")" = /usr/lib/kvx-updater/kvx-updater ]; then
      ok "'Exec=$exec_line' opened the installed window"
    else
      fail "'Exec=$exec_line' opened no window"; cat "$work/window.log" >&2
    fi
    kill "$apppid" 2>/dev/null; wait "$apppid" 2>/dev/null; apppid=""
    kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; xpid=""
  fi
else
  fail "Xvfb or xdotool is not installed"
fi

phase "purge"
apt_get purge -y -qq kvx-updater >"$work/purge.log" 2>&1 && installed=0 && ok "apt-get purge kvx-updater" || { fail "apt-get purge"; cat "$work/purge.log" >&2; }
dpkg-query -W -f='${Status}' kvx-updater 2>/dev/null | grep -qv 'not-installed' && fail "dpkg still knows kvx-updater" || ok "dpkg no longer knows the package"
left=0
while read -r path; do
  # Folders the package shares with others (/usr/share/man/man1 …) stay, the files go.
  if [ -L "$path" ] || [ -f "$path" ]; then fail "left after purge: $path"; left=1; fi
done <"$work/files.txt"
for dir in /usr/lib/kvx-updater /usr/share/doc/kvx-updater; do [ -e "$dir" ] && { fail "left after purge: $dir"; left=1; }; done
[ "$left" = 0 ] && ok "nothing of the package is left"

echo "package test took $(since) s"
if [ "$failures" -gt 0 ]; then echo "package test: $failures check(s) failed"; exit 1; fi
echo "package test: passed"

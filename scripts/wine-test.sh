#!/usr/bin/env bash
# Tests of the Windows build under Wine: scripts/wine-test.sh WIN_BUILD LINUX_BUILD
#   1. the portable unit-test programs (.exe) under Wine on a virtual display (ctest -L wine);
#   2. kvx-upd.exe and kvx-update.exe against the Linux programs: the same exit status and
#      standard output for the same inputs (JSON included, minus the elapsed time);
#   3. kvx-update.exe --emulate --json runs a whole update, and the emulator's dump holds exactly
#      the file's flagged images (the Linux kvx-vm-dumpcheck compares them);
#   4. one walk through the real window: language screen, OK, Start, the update, OK, by clicks;
#   5. the end of the session (wineboot --end-session) during an update and outside one.
# Everything runs in a Wine prefix of WIN_BUILD; the display and the Wine server are this
# script's own and go with it. Ends with "N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"   # start_xvfb
win="$(cd "${1:?usage: wine-test.sh WIN_BUILD LINUX_BUILD}" && pwd)"
lin="$(cd "${2:?usage: wine-test.sh WIN_BUILD LINUX_BUILD}" && pwd)"
wine=/usr/lib/wine/wine64
passed=0; failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# WINE_TEST_ONLY="resources installer" runs only those parts (names in the "wants" calls below).
wants() { [ -z "${WINE_TEST_ONLY:-}" ] || [[ " $WINE_TEST_ONLY " == *" $1 "* ]]; }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/kvx-wine-test.XXXXXX")"
# The programs' update history goes to the test's folder, never to the history of whoever runs it.
export XDG_STATE_HOME="$work/state"
xvfb_pid=""; app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The toolkit's message loop needs a display under Wine, even for the command-line programs.
start_xvfb 140 199 1280x1024x24 "$work/xvfb.log" && export DISPLAY="$xvfb_display"
[ -n "$xvfb_pid" ] || { echo "wine-test: no virtual display could be started"; echo "0 passed, 1 failed"; exit 1; }

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wineserver -p 2>/dev/null   # one server for every program of this run
"$wine" cmd /c exit >/dev/null 2>&1       # the prefix, made once

# ---------------------------------------------------------------------------
if wants unit; then
echo "=== unit tests under Wine"
log="$work/ctest.log"
# A program that fails runs once more, as in the other stages; its first output stays in the log.
(cd "$win" && ctest -L wine -j 2 --output-on-failure --repeat until-pass:2) > "$log" 2>&1
cat "$log"
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -n "$line" ]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line"); bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed -E 's/^[[:space:]]+/FAIL: under Wine: /' || true
else
  fail "ctest -L wine gave no summary"
fi
fi

# ---------------------------------------------------------------------------
if wants compare; then
echo "=== the Windows programs against the Linux ones"
# Run in a folder of their own with a copy of the sample file, so that paths read alike.
mkdir -p "$work/wbin" "$work/lbin"
cp "$win/bin/kvx-upd.exe" "$win/bin/kvx-update.exe" "$win/bin/KVX-520_UP.upd" "$work/wbin/"
cp "$lin/bin/kvx-upd" "$lin/bin/kvx-update" "$lin/bin/KVX-520_UP.upd" "$work/lbin/"
head -c 1000 "$win/bin/KVX-520_UP.upd" > "$work/wbin/cut.upd"; cp "$work/wbin/cut.upd" "$work/lbin/"
strip_time() { tr -d '\r' | sed -E 's/"elapsedMs": [0-9.]+/"elapsedMs": T/; s/in [0-9.]+ s/in T s/; s/\([0-9.]+ s\)/(T s)/'; }
compare() { # program args… — same exit status and standard output on both systems
  local program="$1"; shift
  local wout wrc lout lrc
  wout=$(cd "$work/wbin" && "$wine" "$program.exe" "$@" 2>/dev/null < /dev/null; echo "rc=$?"); wrc=${wout##*rc=}; wout=$(strip_time <<<"${wout%rc=*}")
  lout=$(cd "$work/lbin" && "./$program" "$@" 2>/dev/null < /dev/null; echo "rc=$?"); lrc=${lout##*rc=}; lout=$(strip_time <<<"${lout%rc=*}")
  if [ "$wrc" = "$lrc" ] && [ "$wout" = "$lout" ]; then
    ok "$program $* (exit $wrc, same output)"
  else
    fail "$program $*: Windows exit $wrc, Linux exit $lrc"; diff <(echo "$lout") <(echo "$wout") | head -n 10
  fi
}
compare kvx-upd inspect KVX-520_UP.upd
compare kvx-upd inspect --json KVX-520_UP.upd
compare kvx-upd --json inspect cut.upd
compare kvx-upd inspect missing.upd
compare kvx-upd frobnicate
compare kvx-upd
compare kvx-update --version
compare kvx-update --bogus
compare kvx-update --emulate --info --json
compare kvx-update --emulate=absent --json
compare kvx-update --emulate --json -f cut.upd
compare kvx-update --emulate --json

# The same pack on both gives the same bytes.
printf 'USB image bytes' > "$work/wbin/usb.bin"; cp "$work/wbin/usb.bin" "$work/lbin/"
compare kvx-upd pack -o packed.upd --system-version 101 --image USB=usb.bin:version=0101
if cmp -s "$work/wbin/packed.upd" "$work/lbin/packed.upd"; then ok "pack writes the same file on both"; else fail "pack: the files differ"; fi
fi

# ---------------------------------------------------------------------------
if wants update; then
echo "=== a whole update by kvx-update.exe on the emulator"
mkdir -p "$work/dump"
json=$(cd "$work/wbin" && "$wine" kvx-update.exe --emulate=dump="$work/dump" --json 2>"$work/update.err" < /dev/null); rc=$?
[ "$rc" = 0 ] && ok "kvx-update.exe --emulate: exit 0" || { fail "kvx-update.exe --emulate: exit $rc"; cat "$work/update.err"; }
grep -q '"result": "complete"' <<<"$(tail -n 1 <<<"$json")" && ok "JSON says complete" || fail "JSON: $json"
if "$lin/bin/kvx-vm-dumpcheck" "$work/wbin/KVX-520_UP.upd" "$work/dump"; then
  ok "the emulator's dump holds the file's flagged images, byte for byte"
else
  fail "the emulator's dump differs from the file's images"
fi
fi

# ---------------------------------------------------------------------------
if wants words; then
echo "=== Windows words: file errors, hints, non-ASCII text on a console and in a pipe"
mkdir -p "$work/wbin"; cp "$win/bin/kvx-upd.exe" "$win/bin/kvx-update.exe" "$win/bin/KVX-520_UP.upd" "$work/wbin/"
# Wine reads the command line in the locale's character set: UTF-8 here.
name="Übergröße datei.upd"
on_console() { # program args… — what a console shows, its line breaks and escape sequences taken out
  local command
  printf -v command '%q ' "$wine" "$@"
  (cd "$work/wbin" && env LANG=C.UTF-8 script -qec "$command" /dev/null < /dev/null 2>&1) \
    | sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n'
}
in_pipe() { (cd "$work/wbin" && env LANG=C.UTF-8 "$wine" "$@" < /dev/null 2>&1 | cat); }
# case                                  where      text wanted                               text refused          program args…
words_case() {
  local label="$1" where="$2" want="$3" refuse="$4"; shift 4
  local got
  if [ "$where" = console ]; then got=$(on_console "$@"); else got=$(in_pipe "$@"); fi
  if [[ "$got" == *"$want"* ]] && { [ -z "$refuse" ] || [[ "$got" != *"$refuse"* ]]; }; then ok "$label"
  else fail "$label: $(head -c 400 <<<"$got")"; fi
}
words_case "a missing file in the system's words, not Linux's" pipe "$name: " "No such file or directory" kvx-upd.exe inspect "$name"
words_case "a non-ASCII path in a pipe, as UTF-8"           pipe    "cannot open " "" kvx-upd.exe inspect "$name"
words_case "... the path itself"                            pipe    "\\$name" "" kvx-upd.exe inspect "$name"
words_case "a non-ASCII path on a console, as typed"        console "\\$name" "" kvx-upd.exe inspect "$name"
words_case "no controller: Windows advice"                  pipe    "Device Manager" "udev" kvx-update.exe --wait 0
words_case "... and none of Linux's"                        pipe    "another USB port" "hidraw" kvx-update.exe --wait 0
fi

# ---------------------------------------------------------------------------
stage="$win/windows-package/KVX-520 Updater"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
if wants resources; then
echo "=== resources read back from the programs an owner gets"
# Icon, version information, manifest, and no hidapi exports, from the files themselves.
if [ -d "$stage" ]; then
  /usr/bin/python3 "$here/scripts/CheckWindowsResources.py" "$version" "$stage"/kvx-updater.exe "$stage"/kvx-update.exe "$stage"/kvx-upd.exe \
    > "$work/resources.log" 2>&1
  cat "$work/resources.log"
  passed=$((passed + $(grep -c '^ok: ' "$work/resources.log")))
  failed=$((failed + $(grep -c '^FAIL: ' "$work/resources.log")))
  grep -q '^ok: ' "$work/resources.log" || fail "the resource check ran no check"
else
  fail "no packaged programs in $stage (scripts/package-windows.sh)"
fi
fi

# ---------------------------------------------------------------------------
reg_value() { # KEY NAME — the value as reg prints it, or nothing
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\KVX-520-Updater'
installed_files=(kvx-updater.exe kvx-update.exe kvx-upd.exe KVX-520_UP.upd README.txt COPYRIGHT.txt COPYING.txt
                 licences/hidapi.txt licences/juce.txt uninstall.exe)
quiet_uninstall() { # the uninstall entry's QuietUninstallString: "PROGRAM" OPTIONS…
  local program="${1#\"}"; program="${program%%\"*}"
  local options="${1#\"$program\"}"
  [ -n "$program" ] || return 1
  # shellcheck disable=SC2086 # the options are words
  "$wine" "$program" $options < /dev/null > "$work/uninstall.log" 2>&1
}
install_case() { # label root LANG shortcut-name installer-options… — install, look, run, uninstall, look again
  local label="$1" root="$2" lang="$3" shortcut_name="$4"; shift 4
  local key="$root\\$uninstall_key" location dir shortcut rc f
  env LANG="$lang" LC_ALL="$lang" "$wine" "$installer" /S "$@" < /dev/null > "$work/install.log" 2>&1; rc=$?
  [ "$rc" = 0 ] && ok "$label: silent install, exit 0" || { fail "$label: silent install: exit $rc"; cat "$work/install.log"; return; }
  location=$(reg_value "$key" InstallLocation); dir=$(unix_path "$location")
  if [ -z "$dir" ] || [ ! -d "$dir" ]; then fail "$label: no install folder recorded ($key InstallLocation: '$location')"; return; fi
  case "$root:$location" in
    HKCU:*'\AppData\Local\Programs\KVX-520 Updater'|HKLM:*'\Program Files\KVX-520 Updater') ok "$label: installed into $location" ;;
    *) fail "$label: installed into $location" ;;
  esac
  local missing=()
  for f in "${installed_files[@]}"; do [ -s "$dir/$f" ] || missing+=("$f"); done
  [ ${#missing[@]} = 0 ] && ok "$label: every file in place" || fail "$label: missing ${missing[*]}"
  shortcut=$(unix_path "$(reg_value "$key" Shortcut)")
  [ "$(basename "$shortcut")" = "$shortcut_name.lnk" ] && [ -s "$shortcut" ] \
    && ok "$label: Start-menu entry \"$shortcut_name\"" || fail "$label: Start-menu entry '$shortcut' (want $shortcut_name.lnk)"
  local name value want
  for name in DisplayName DisplayVersion Publisher DisplayIcon UninstallString QuietUninstallString EstimatedSize; do
    value=$(reg_value "$key" "$name")
    case "$name" in
      DisplayVersion) want="$version" ;; DisplayName) want="KVX-520 Updater" ;;
      DisplayIcon) want="\"$location\\kvx-updater.exe\",0" ;; *) want="" ;;
    esac
    if [ -n "$value" ] && { [ -z "$want" ] || [ "$value" = "$want" ]; } && [ "$value" != 0x0 ]; then ok "$label: Apps & features $name $value"
    else fail "$label: Apps & features $name '$value'${want:+ (want $want)}"; fi
  done
  local json
  json=$(cd "$dir" && "$wine" kvx-update.exe --emulate --json 2>"$work/installed.err" < /dev/null | tail -n 1); rc=$?
  [[ "$json" == *'"result": "complete"'* ]] && ok "$label: the installed kvx-update.exe --emulate completes" \
    || { fail "$label: installed kvx-update.exe: $json"; cat "$work/installed.err"; }

  quiet_uninstall "$(reg_value "$key" QuietUninstallString)"
  # The uninstaller runs on from a copy of itself, so its end is the folder's going.
  for _ in $(seq 300); do [ -e "$dir" ] || break; sleep 0.2; done
  [ ! -e "$dir" ] && ok "$label: silent uninstall removed the folder" || fail "$label: after uninstalling: $(ls -A "$dir" | tr '\n' ' ')"
  [ ! -e "$shortcut" ] && ok "$label: no Start-menu entry left" || fail "$label: $shortcut is left"
  if "$wine" reg query "$key" > /dev/null 2>&1; then fail "$label: $key is left"; else ok "$label: no uninstall entry left"; fi
}
if wants installer; then
echo "=== the installer: silent install, what it put where, the installed program, silent uninstall"
installer="$win/KVX-520-Updater-setup.exe"
if [ -f "$installer" ]; then
  # No menu files for the host: Wine would write its desktop entries from the shortcut.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  # label                     root  language      Start-menu name (from the built-in texts)  options
  install_case "per user"     HKCU  en_US.UTF-8   "KVX-520 Updater Program"
  install_case "per user, de" HKCU  de_DE.UTF-8   "KVX-520 Aktualisierungsprogramm"
  install_case "all users"    HKLM  en_US.UTF-8   "KVX-520 Updater Program"               /AllUsers
else
  fail "no installer $installer (scripts/package-windows.sh)"
fi
fi

# ---------------------------------------------------------------------------
if wants signing; then
echo "=== signing with a throwaway certificate, and the signatures verified"
keys="$work/keys"; mkdir -p "$keys"
printf 'throwaway-%s\n' "$RANDOM$RANDOM" > "$keys/password"
if openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.pem" -days 2 -subj "/CN=KVX throwaway test root" \
     -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign > "$keys/openssl.log" 2>&1 \
   && openssl req -newkey rsa:2048 -nodes -keyout "$keys/sign.key" -out "$keys/sign.csr" -subj "/CN=KVX throwaway signer" >> "$keys/openssl.log" 2>&1 \
   && printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$keys/ext" \
   && openssl x509 -req -in "$keys/sign.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial -days 2 \
        -extfile "$keys/ext" -out "$keys/sign.pem" >> "$keys/openssl.log" 2>&1 \
   && openssl pkcs12 -export -inkey "$keys/sign.key" -in "$keys/sign.pem" -certfile "$keys/ca.pem" \
        -passout "file:$keys/password" -out "$keys/sign.p12" >> "$keys/openssl.log" 2>&1; then
  ok "a throwaway code-signing certificate"
else
  fail "no throwaway certificate"; cat "$keys/openssl.log"
fi
if KVX_SIGN_PKCS12="$keys/sign.p12" KVX_SIGN_PASSWORD_FILE="$keys/password" KVX_SIGN_CAFILE="$keys/ca.pem" \
     bash "$here/scripts/package-windows.sh" "$win" "$work/signed" > "$work/sign.log" 2>&1; then
  ok "package-windows.sh signs with the certificate given"
else
  fail "package-windows.sh with a certificate"; tail -n 20 "$work/sign.log"
fi
unzip -q -o "$work/signed/KVX-520-Updater-windows-x64.zip" -d "$work/signed/unzipped" 2>/dev/null
signed_dir="$work/signed/unzipped/KVX-520 Updater"
"$wine" "$work/signed/KVX-520-Updater-setup.exe" /S "/D=C:\\kvx-signed" < /dev/null > /dev/null 2>&1
signed_install="$(unix_path 'C:\kvx-signed')"
verifies() { osslsigncode verify -CAfile "$keys/ca.pem" -in "$1" > "$work/verify.log" 2>&1; }
# file                                              signed?
for row in "$signed_dir/kvx-updater.exe:yes" "$signed_dir/kvx-update.exe:yes" "$signed_dir/kvx-upd.exe:yes" \
           "$work/signed/KVX-520-Updater-setup.exe:yes" "$signed_install/uninstall.exe:yes" "$stage/kvx-updater.exe:no"; do
  file="${row%:*}"; want="${row##*:}"
  if verifies "$file"; then got=yes; else got=no; fi
  if [ "$got" = "$want" ]; then ok "signature of $(basename "$file") ($want): as expected"
  else fail "signature of $file: verifies=$got, want $want"; cat "$work/verify.log"; fi
done
quiet_uninstall "$(reg_value "HKCU\\$uninstall_key" QuietUninstallString)"
for _ in $(seq 300); do [ -e "$signed_install" ] || break; sleep 0.2; done
grep -q '^package-windows: not signing: no certificate given' < <(bash "$here/scripts/package-windows.sh" "$win" "$work/plain" 2>&1) \
  && ok "without a certificate package-windows.sh says it does not sign" || fail "package-windows.sh without a certificate did not say so"
fi

# ---------------------------------------------------------------------------
# The real window under Wine, driven by clicks, with the same probes as the Linux window tests.
# start_window FOLDER EMULATOR-OPTIONS [ARGUMENT...]: the window program and the update file
# copied to FOLDER and started there (its trace in FOLDER/trace.log, its output in
# FOLDER/app.log); sets app_pid and wid (empty: none appeared).
start_window() {
  local folder=$1 emulate=$2; shift 2
  mkdir -p "$folder"
  cp "$win/bin/kvx-updater.exe" "$win/bin/KVX-520_UP.upd" "$folder/"
  local trace; trace="$("$wine" winepath -w "$folder/trace.log" 2>/dev/null | tr -d '\r')"
  (cd "$folder" && KVX_UPDATER_TRACE="$trace" exec "$wine" kvx-updater.exe --emulate="$emulate" "$@") > "$folder/app.log" 2>&1 &
  app_pid=$!
  wid=""
  for _ in $(seq 1200); do   # Wine's first window on a loaded two-core machine takes its time
    wid=$(xdotool search --onlyvisible --name '^Updater Program$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break; sleep 0.1
  done
}
click() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1; sleep 0.3; }
grey() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)]" info:; }
screen() { # the same probes as the Linux window tests
  import -window "$wid" "$work/shot.png" 2>/dev/null || { echo none; return; }
  local combo bar left right icon
  combo=$(grey 300 88); bar=$(grey 21 79); left=$(grey 200 146); right=$(grey 310 146)
  icon=$(convert "$work/shot.png" -crop 64x64+20+15 +repage -fx '(r>0.78&&g>0.55&&b<0.35)?1:0' -format '%[fx:mean>0.1?1:0]' info:)
  if [ "$combo" -ge 250 ] && [ "$left" -lt 215 ] && [ "$right" -lt 215 ]; then echo language
  elif [ "$bar" -le 12 ] && [ "$left" -ge 230 ] && [ "$right" -ge 230 ]; then echo updating
  elif [ "$icon" = 0 ] && [ "$left" -lt 215 ] && [ "$right" -lt 215 ]; then echo connected
  elif [ "$icon" = 0 ] && [ "$left" -ge 230 ] && [ "$right" -lt 215 ]; then echo complete
  else echo "other(combo=$combo bar=$bar left=$left right=$right icon=$icon)"; fi
}
expect_screen() { # name seconds
  local got=""
  for _ in $(seq $(($2 * 5))); do
    got=$(screen); [ "$got" = "$1" ] && { ok "window: $1 screen"; sleep 0.6; return 0; }
    sleep 0.2
  done
  fail "window: expected the $1 screen, saw $got"; return 1
}
advance() { # from to seconds — to: a screen, or screens joined by |
  # Clicks the button and waits for the next screen. A click that the window never saw (the pointer's events still on their way under load) is given again while
  # the old screen stays; a click on a screen that has just changed is ignored by the window.
  local got="" i
  click 356 146
  for i in $(seq $(($3 * 5))); do
    got=$(screen)
    if [[ "|$2|" == *"|$got|"* ]]; then ok "window: $got screen after the click"; sleep 0.6; return 0; fi
    [ "$got" = "$1" ] && [ $((i % 50)) = 0 ] && click 356 146
    sleep 0.2
  done
  fail "window: expected the $2 screen, saw $got"; return 1
}
wait_app() { # seconds → rc (empty when the program still runs)
  rc=""
  for _ in $(seq $(($1 * 10))); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && return 1
  wait "$app_pid"; rc=$?; app_pid=""
}

if wants window; then
echo "=== the window under Wine, driven by clicks"
# With an argument it does not know: its warning goes to standard error, which Windows gives a
# window program to nobody, so it must be in the trace too.
start_window "$work/app" "latency=20,dump=$work/appdump" --frobnicate
if [ -z "$wid" ]; then
  fail "window: none appeared"; cat "$work/app/app.log"
else
  expect_screen language 120 && advance language connected 60 \
    && advance connected 'updating|complete' 60 && expect_screen complete 300 && click 356 146
  if ! wait_app 60; then fail "window: the program did not end after OK"
  else [ "$rc" = 0 ] && ok "window: exit status 0" || fail "window: exit status $rc"; fi
  "$lin/bin/kvx-vm-dumpcheck" "$work/app/KVX-520_UP.upd" "$work/appdump" >/dev/null \
    && ok "window: the emulator received the file's images" || fail "window: the emulator's dump differs"
  warning="kvx-updater: warning: ignoring the argument '--frobnicate'"
  grep -qF "$warning" "$work/app/app.log" && grep -qF "$warning" "$work/app/trace.log" \
    && ok "window: its warning on standard error is in the trace too" \
    || { fail "window: the warning is not both on stderr and in the trace"; tail -n 5 "$work/app/app.log" "$work/app/trace.log"; }
fi
fi

# ---------------------------------------------------------------------------
# The end of the session (wineboot --end-session, as a sign-out asks every window) during an
# update: the window refuses it with its reason, the update runs to its end and the window then
# quits by itself, with the images whole; outside an update the window agrees and ends.
if wants endsession; then
echo "=== the end of the session during an update, under Wine"
es="$work/endsession"
start_window "$es" "latency=20,dump=$es/dump"
if [ -z "$wid" ]; then
  fail "end of session: no window appeared"; cat "$es/app.log"
else
  expect_screen language 120 && advance language connected 60 && advance connected 'updating|complete' 60
  for _ in $(seq 600); do grep -q "send HID_UPDATE_COM_DATA_SEND" "$es/trace.log" 2>/dev/null && break; sleep 0.1; done
  "$wine" wineboot --end-session > "$es/wineboot.log" 2>&1
  grep -q "HID_UPDATE_ANS_COMPLETE" "$es/trace.log" && fail "end of session: the update was over before the session was asked to end"
  kill -0 "$app_pid" 2>/dev/null && ok "end of session mid-update: the window goes on" || fail "end of session mid-update: the window ended"
  if ! wait_app 300; then fail "end of session: the window did not quit after the update"
  else [ "$rc" = 0 ] && ok "end of session: the window quit by itself after the update, exit status 0" || fail "end of session: exit status $rc"; fi
  "$lin/bin/kvx-vm-dumpcheck" "$es/KVX-520_UP.upd" "$es/dump" >/dev/null \
    && ok "end of session: the emulator holds exactly the file's images" || fail "end of session: the emulator's dump differs"
  refused=$(grep -n "the system asked the updater to quit during an update: refused" "$es/trace.log" | head -n 1 | cut -d: -f1)
  complete=$(grep -n "HID_UPDATE_ANS_COMPLETE" "$es/trace.log" | head -n 1 | cut -d: -f1)
  [ -n "$refused" ] && [ -n "$complete" ] && [ "$refused" -lt "$complete" ] && ok "end of session: refused during the update (trace)" \
    || fail "end of session: refusal at trace line ${refused:-none}, completion at ${complete:-none}"
  # Wine 8 implements neither the block reason nor the power request (error 120, not
  # implemented): there the trace must say so, and the update goes on all the same.
  if grep -q "session end held off (shutdown block reason)" "$es/trace.log"; then
    grep -q "session-end hold released" "$es/trace.log" && ok "end of session: the block reason was given and withdrawn" \
      || fail "end of session: the block reason was not withdrawn"
  else
    grep -q "no session-end hold: the system took no block reason (error 120)" "$es/trace.log" \
      && ok "end of session: Wine has no block reason (not implemented), and the trace says so" \
      || fail "end of session: trace: $(grep session "$es/trace.log")"
  fi
  grep -qE "sleep lock taken \(power request|sleep lock taken \(execution state only: the power request was refused, error 120\)" "$es/trace.log" \
    && ok "the sleep lock: a power request, or where it is not implemented (Wine) the execution state, said in the trace" \
    || fail "sleep lock: $(grep "sleep lock" "$es/trace.log")"
fi
start_window "$es/again" "latency=20"
if [ -n "$wid" ]; then
  expect_screen language 120
  "$wine" wineboot --end-session > "$es/wineboot-again.log" 2>&1
  # The window agrees and quits; wineboot ends the processes that agreed (Wine's own kill, 137,
  # when it comes first).
  if ! wait_app 60; then fail "end of session outside an update: the window lived on"
  else { [ "$rc" = 0 ] || [ "$rc" = 137 ]; } && ok "end of session outside an update: the window ends (status $rc)" \
    || fail "end of session outside an update: exit status $rc"; fi
else fail "end of session outside an update: no window appeared"; fi
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

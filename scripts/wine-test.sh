#!/usr/bin/env bash
# Tests of the Windows build under Wine: scripts/wine-test.sh WIN_BUILD LINUX_BUILD
#   1. the portable unit-test programs (.exe) under Wine on a virtual display (ctest -L wine);
#   2. kvx-upd.exe and kvx-update.exe against the Linux programs: the same exit status and
#      standard output for the same inputs (JSON included, minus the elapsed time);
#   3. kvx-update.exe --emulate --json runs a whole update, and the emulator's dump holds exactly
#      the file's flagged images (the Linux kvx-vm-dumpcheck compares them);
#   4. one walk through the real window: language screen, OK, Start, the update, OK, by clicks.
# Everything runs in a Wine prefix of WIN_BUILD; the display and the Wine server are this
# script's own and go with it. Ends with "N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"   # start_xvfb
win="$(cd "${1:?usage: wine-test.sh WIN_BUILD LINUX_BUILD}" && pwd)"
lin="$(cd "${2:?usage: wine-test.sh WIN_BUILD LINUX_BUILD}" && pwd)"
wine=/usr/lib/wine/wine64
passed=0; failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/kvx-wine-test.XXXXXX")"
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

# ---------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------
echo "=== the window under Wine, driven by clicks"
mkdir -p "$work/app" "$work/appdump"
cp "$win/bin/kvx-updater.exe" "$win/bin/KVX-520_UP.upd" "$work/app/"
(cd "$work/app" && exec "$wine" kvx-updater.exe --emulate=latency=20,dump="$work/appdump") > "$work/app.log" 2>&1 &
app_pid=$!
wid=""
for _ in $(seq 1200); do   # Wine's first window on a loaded two-core machine takes its time
  wid=$(xdotool search --onlyvisible --name '^Updater Program$' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break; sleep 0.1
done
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
if [ -z "$wid" ]; then
  fail "window: none appeared"; cat "$work/app.log"
else
  expect_screen language 120 && advance language connected 60 \
    && advance connected 'updating|complete' 60 && expect_screen complete 300 && click 356 146
  for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then fail "window: the program did not end after OK"
  else wait "$app_pid"; rc=$?; app_pid=""; [ "$rc" = 0 ] && ok "window: exit status 0" || fail "window: exit status $rc"; fi
  "$lin/bin/kvx-vm-dumpcheck" "$work/app/KVX-520_UP.upd" "$work/appdump" >/dev/null \
    && ok "window: the emulator received the file's images" || fail "window: the emulator's dump differs"
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

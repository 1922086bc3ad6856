#!/usr/bin/env bash
# Real-window tests of the updater: the program runs on a virtual display (Xvfb) under a small
# window manager (openbox) and is driven by mouse clicks and key presses (xdotool), as a person
# would drive it; what the window shows is read back from screenshots of it.
#
#   scripts/gui-test.sh SCENARIO UPDATER KVX-UPD [BUILD_DIR]
#
# SCENARIO: update | waiting | fault | arrive | window | windowclose | displayloss | instance | others | signals | sleeplock | keys |
#           file-error | no-display | scale | memory | install (needs BUILD_DIR)
# UPDATER:  the built kvx-updater; KVX-UPD: the built kvx-upd (writes the test's update file).
# Exit status 0 passed, 1 failed, 77 skipped (a tool is missing), 64 usage.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"   # start_xvfb
source "$(dirname "${BASH_SOURCE[0]}")/instance-places.sh"   # own_instance_namespace, own_instance_places
# So that tests side by side, or another window of the same user, do not meet this test's window.
own_instance_namespace "$0" "$@"

scenario="${1:-}"; app="${2:-}"; updtool="${3:-}"
if [ -z "$scenario" ] || [ ! -x "$app" ] || [ ! -x "$updtool" ]; then
  echo "usage: $0 SCENARIO UPDATER KVX-UPD" >&2; exit 64
fi

work="$(mktemp -d /tmp/kvx-gui-test.XXXXXX)"
uid=$(id -u)
own_instance_places "$work"
# The environment no longer decides where the link is; a runtime folder is still what a desktop
# session gives.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The update history too: the test's runs never reach the history of whoever runs it.
export XDG_STATE_HOME="$work/state"
unset KVX_UPDATER_HISTORY
history_file="$XDG_STATE_HOME/kvx-updater/history.jsonl"
xpid=""; wmpid=""; apppid=""; helperpids=""
cleanup() {
  for p in $helperpids; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [ -n "$apppid" ] && kill "$apppid" 2>/dev/null && wait "$apppid" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 is not installed (needed for the real-window tests)"; exit 77; }; }

# ---------------------------------------------------------------------------
# The display, the window manager, the program
start_display() {
  need Xvfb; need openbox; need xdotool; need xwininfo; need xprop; need convert; need import
  # A display number well away from :0, which the toolkit falls back to when DISPLAY is unset:
  # every other test program of the suite would otherwise connect to this server and die with it.
  start_xvfb 91 189 1024x768x24 "$work/xvfb.log" || { fail "Xvfb did not start"; exit 1; }
  xpid=$xvfb_pid
  export DISPLAY="$xvfb_display"
  # openbox announces itself before it has finished starting, and a window mapped in that moment
  # may be left unmanaged: its startup command, run once it manages windows, says when it is ready.
  HOME="$work" openbox --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
  wmpid=$!
  for _ in $(seq 300); do [ -e "$work/openbox-ready" ] && break; kill -0 "$wmpid" 2>/dev/null || break; sleep 0.1; done
  [ -e "$work/openbox-ready" ] || { fail "openbox did not start: $(cat "$work/openbox.log")"; exit 1; }
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window || { fail "openbox did not announce itself"; exit 1; }
}

# A copy of the program next to its own update file, as an installed updater lies.
make_update_file() { # accepted|rejected
  mkdir -p "$work/app" "$work/images"
  local args=()
  for cpu in 1 2 3 4 5 6 7; do
    head -c $((300 + 97 * cpu)) /dev/urandom >"$work/images/cpu$cpu.bin"
    if [ "$cpu" = 2 ] || [ "$cpu" = 5 ]; then
      args+=(--image "$cpu=$work/images/cpu$cpu.bin:version=0102:skip")
    else
      args+=(--image "$cpu=$work/images/cpu$cpu.bin:version=0102")
    fi
  done
  "$updtool" pack -o "$work/app/KVX-520_UP.upd" --system-version 215 "${args[@]}" >/dev/null || { fail "kvx-upd pack"; exit 1; }
  if [ "$1" = rejected ]; then   # breaks the last record's CRC
    printf '\x5a' | dd of="$work/app/KVX-520_UP.upd" bs=1 seek=$(($(stat -c %s "$work/app/KVX-520_UP.upd") - 1)) conv=notrunc 2>/dev/null
  fi
  cp "$app" "$work/app/kvx-updater"
}

start_app() { # args…; FILE_LIMIT=KIB starts it under that file-size limit (ulimit -f)
  ( [ -z "${FILE_LIMIT:-}" ] || ulimit -f "$FILE_LIMIT"
    LANGUAGE=en LC_ALL=C KVX_UPDATER_TRACE="${TRACE_FILE:-$work/trace.log}" exec "$work/app/kvx-updater" "$@" ) >"$work/app.log" 2>&1 &
  apppid=$!
  # The window is built once, then rebuilt with the native title bar: wait for the one that
  # stays (titled and on top).
  wid=""
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | head -n 1)
    if [ -n "$wid" ] && xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; then break; fi
    wid=""
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    fail "no window appeared"; cat "$work/app.log" >&2
    for w in $(xdotool search --class KVXUpdateProgram 2>/dev/null); do xwininfo -id "$w" | grep -E "Window id|Map State" >&2; xprop -id "$w" _NET_WM_STATE >&2; done
    exit 1
  fi
  sleep 0.3
}

wait_exit() { # seconds → sets rc
  rc=""
  for _ in $(seq $(($1 * 10))); do
    if ! kill -0 "$apppid" 2>/dev/null; then wait "$apppid"; rc=$?; apppid=""; return 0; fi
    sleep 0.1
  done
  return 1
}

# ---------------------------------------------------------------------------
# Input, as a person gives it
click() { # x y, in the window's own coordinates
  xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.1
  xdotool mousedown 1; sleep 0.05; xdotool mouseup 1; sleep 0.3
}
right_button() { click 356 146; }   # OK, Start, and the single button of the other screens
left_button() { click 246 146; }    # Cancel, Close
windows() { xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | wc -l; }
pick_language() { # locale index; the list opens on the current (English) item
  local before; before=$(title)
  click 213 88
  for _ in $(seq 50); do [ "$(windows)" -ge 2 ] && break; sleep 0.1; done
  [ "$(windows)" -ge 2 ] || { fail "the language list did not open"; return; }
  for _ in $(seq "$1"); do xdotool key Down; sleep 0.05; done
  xdotool key Return
  for _ in $(seq 50); do [ "$(windows)" = 1 ] && [ "$(title)" != "$before" ] && break; sleep 0.1; done
}

# ---------------------------------------------------------------------------
# What the window shows, read from a screenshot of its content
shot() { import -window "$wid" "$work/shot.png" 2>/dev/null; }
grey() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)]" info:; }
yellow_fraction() { # of the warning icon's place (20, 15, 64, 64)
  convert "$work/shot.png" -crop 64x64+20+15 +repage -fx '(r>0.78&&g>0.55&&b<0.35)?1:0' -format '%[fx:mean]' info:
}
has_ink() { # w h x y: any dark text pixel in the region
  local m; m=$(convert "$work/shot.png" -crop "$1x$2+$3+$4" +repage -colorspace gray -format '%[fx:minima]' info:)
  awk -v m="$m" 'BEGIN { exit !(m < 0.4) }'
}
screen() {
  shot
  local combo bar left right icon step1 longhead
  combo=$(grey 300 88); bar=$(grey 21 79); left=$(grey 200 146); right=$(grey 310 146)
  icon=$(awk -v f="$(yellow_fraction)" 'BEGIN { print (f > 0.1) ? 1 : 0 }')
  step1=0; has_ink 300 8 105 39 && step1=1
  longhead=0; has_ink 60 12 250 21 && longhead=1
  if [ "$combo" -ge 250 ] && [ "$left" -lt 215 ] && [ "$right" -lt 215 ]; then echo language
  elif [ "$bar" -le 12 ] && [ "$left" -ge 230 ] && [ "$right" -ge 230 ]; then echo updating
  elif [ "$icon" = 0 ] && [ "$left" -lt 215 ] && [ "$right" -lt 215 ]; then echo connected
  elif [ "$icon" = 0 ] && [ "$left" -ge 230 ] && [ "$right" -lt 215 ]; then echo complete
  elif [ "$icon" = 1 ] && [ "$left" -ge 230 ] && [ "$right" -lt 215 ]; then
    if [ "$step1" = 0 ]; then echo file-error
    elif [ "$longhead" = 1 ]; then echo not-connected
    else echo failed; fi
  else echo "unknown(combo=$combo bar=$bar left=$left right=$right icon=$icon)"; fi
}
expect_screen() { # name [seconds]
  local want="$1" seconds="${2:-10}" got=""
  for _ in $(seq $((seconds * 5))); do
    got=$(screen)
    # A person reads a new screen before clicking; a click within half a second of a change
    # that put another action under the pointer is ignored.
    [ "$got" = "$want" ] && { ok "screen $want"; sleep 0.6; return 0; }
    sleep 0.2
  done
  cp "$work/shot.png" "$work/unexpected-$want.png"
  fail "expected the $want screen, saw $got"
  return 1
}
title() { xdotool getwindowname "$wid"; }
ring_at() { # x y: the focus ring's blue at that pixel of the last screenshot
  local b; b=$(convert "$work/shot.png" -format "%[fx:(p{$1,$2}.b>0.6&&p{$1,$2}.r<0.25)?1:0]" info:)
  [ "$b" = 1 ]
}
wait_ring() { # x y [seconds]: a ring appears there within the time (a loaded machine repaints late)
  local tries=$(( ${3:-10} * 5 ))
  for _ in $(seq "$tries"); do shot; ring_at "$1" "$2" && return 0; sleep 0.2; done
  return 1
}

# ---------------------------------------------------------------------------
scenario_update() {
  start_display; make_update_file accepted
  # Answers slow enough (about 3 s in all) that the updating screen cannot be missed.
  start_app --emulate=latency=50,dump="$work/dump"
  expect_screen language
  [ "$(title)" = "Updater Program" ] && ok "English title" || fail "title '$(title)'"
  pick_language 2
  [ "$(title)" = "Aktualisierungsprogramm" ] && ok "German title after picking Deutsch" || fail "title after picking Deutsch: '$(title)'"
  expect_screen language
  right_button
  expect_screen connected
  right_button
  expect_screen updating 5
  expect_screen complete 60
  right_button
  if wait_exit 20; then
    [ "$rc" = 0 ] && ok "exit status 0" || fail "exit status $rc"
  else fail "the program did not end after OK"; fi
  for cpu in 1 2 3 4 5 6 7; do
    if [ "$cpu" = 2 ] || [ "$cpu" = 5 ]; then
      [ ! -e "$work/dump/cpu$cpu.bin" ] && ok "cpu$cpu not written (not flagged)" || fail "cpu$cpu written though not flagged"
    else
      cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" && ok "cpu$cpu written as in the file" || fail "cpu$cpu differs or is missing"
    fi
  done
  grep -q "HID_UPDATE_ANS_COMPLETE" "$work/trace.log" && ok "trace written" || fail "no completion in the trace"
  head -n 3 "$work/trace.log" | grep -q "update file: $work/app/KVX-520_UP.upd (version 2.15, SHA-256 $(sha256sum "$work/app/KVX-520_UP.upd" | cut -c1-64))" \
    && ok "the trace opens with the update file and its SHA-256" || fail "trace header: $(head -n 4 "$work/trace.log")"
  tail -n 1 "$work/trace.log" | grep -q "result: complete" && ok "the trace ends with the result" || fail "trace end: $(tail -n 1 "$work/trace.log")"
  grep -q "kvx-updater: update complete in" "$work/app.log" && ok "stderr says complete" || fail "stderr: $(cat "$work/app.log")"
  expect_history complete "" "kvx-updater: update complete in"
}

# The history's last line: one JSON object of the window's run with this result and reason code.
# Further arguments: texts that the window's standard-error lines kept in the line must hold.
expect_history() { # result reason-code ("" for none) [stderr text…]
  local line; line=$(tail -n 1 "$history_file" 2>/dev/null)
  python3 -c '
import json, sys
want_result, want_code, file = sys.argv[1], sys.argv[2], sys.argv[3]
e = json.loads(sys.stdin.read())
said = "\n".join(e.get("messages", []))
ok = (e["frontEnd"] == "kvx-updater" and e["result"] == want_result and e["file"]["path"] == file
      and e["device"]["location"] and e["versionBefore"] == 100
      and (e["reason"] or {}).get("code", "") == want_code
      and all(text in said for text in sys.argv[4:]))
sys.exit(0 if ok else 1)' "$1" "$2" "$work/app/KVX-520_UP.upd" "${@:3}" <<<"$line" && ok "history: $1 ${2:-(no reason)}" || fail "history line: $line"
}

# The sign of life: a controller that stays silent (in update mode already, it says nothing for
# the 10 s the updater listens before the start command) gets a light band moving through the
# progress bar after 2 s; answers flowing again, the bar shows only its fill.
bar_row() { # one row of the bar's inside as "lit fill-end beyond": pixels lighter than the background,
            # where the fill from the left ends, and the lighter pixels past that end
  convert "$work/shot.png" -crop 382x1+22+81 +repage -colorspace gray -depth 8 txt:- 2>/dev/null |
    awk -F'[(), ]+' 'NR > 1 { v[n++] = $3 }
      END { lit = 0; for (i = 0; i < n; i++) if (v[i] > 20) lit++
            end = 0; while (end < n && v[end] > 12) end++
            beyond = 0; for (i = end + 2; i < n; i++) if (v[i] > 20) beyond++
            print lit, end, beyond }'
}
scenario_waiting() {
  start_display; make_update_file accepted
  start_app --emulate=mode=update,latency=30
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  local seen=0 row
  for _ in $(seq 60); do
    shot; row=$(bar_row)
    [ "$(awk '{ print $3 }' <<<"$row")" -gt 5 ] && { seen=1; break; }
    sleep 0.2
  done
  [ "$seen" = 1 ] && ok "a light band moves through the bar while the controller is silent ($row)" \
    || fail "no band in the bar during the silence (last row: $row)"
  # The controller answers again once the start command goes: the fill grows and nothing lights
  # the bar beyond it.
  local clean=0 moving=0
  for _ in $(seq 150); do
    shot; row=$(bar_row)
    if [ "$(awk '{ print $2 }' <<<"$row")" -gt 2 ]; then
      moving=1
      [ "$(awk '{ print $3 }' <<<"$row")" = 0 ] && clean=$((clean + 1)) || clean=0
      [ "$clean" -ge 3 ] && break
    fi
    [ "$(screen)" = complete ] && break
    sleep 0.1
  done
  [ "$moving" = 1 ] && [ "$clean" -ge 3 ] && ok "the band is gone once answers come again ($row)" \
    || fail "answers flowing: fill seen $moving, clean screenshots $clean (last row: $row)"
  expect_screen complete 60
  right_button
  wait_exit 20 || fail "OK did not end the program"
}

# Read back: the window stays on its complete screen while the controller restarts, and the
# version it comes back with goes into the history; another version makes the run a failed one
# there and in the exit status, with the screens unchanged.
scenario_readback() {
  start_display; make_update_file accepted
  local version result code status after
  # restart-version, result, reason code ("-" for none), exit status, versionAfter
  while read -r version result code status after <&3; do
    [ "$code" = - ] && code=""
    : >"$work/trace.log"
    # A slow controller, so that the updating screen lasts long enough to be seen.
    start_app --emulate=latency=20,restart=300,restart-version="$version"
    expect_screen language
    right_button; expect_screen connected
    right_button; expect_screen updating 5
    expect_screen complete 60
    # The history's line comes once the controller is back; the screen stays as it is.
    local done=0
    for _ in $(seq 300); do grep -q "^[0-9.]* result: " "$work/trace.log" && { done=1; break; }; sleep 0.1; done
    [ "$done" = 1 ] && ok "$version: the run's result recorded after the restart" || fail "$version: no result line in the trace within 30 s"
    [ "$(screen)" = complete ] && ok "$version: the complete screen stays" || fail "$version: screen $(screen) after the read back"
    python3 -c '
import json, sys
e = json.loads(sys.stdin.read().splitlines()[-1])
ok = e["frontEnd"] == "kvx-updater" and e["result"] == sys.argv[1] and e["versionAfter"] == int(sys.argv[2]) \
     and (e["reason"] or {}).get("code", "") == sys.argv[3]
sys.exit(0 if ok else 1)' "$result" "$after" "$code" <"$history_file" \
      && ok "$version: history $result, versionAfter $after" || fail "$version: history line $(tail -n 1 "$history_file")"
    right_button
    if wait_exit 20; then
      [ "$rc" = "$status" ] && ok "$version: exit status $status" || fail "$version: exit status $rc, expected $status"
    else fail "$version: the program did not end after OK"; fi
  done 3<<'RUNS'
0215 complete - 0 215
0100 failed version-after 1 100
RUNS
  grep -q "kvx-updater: update failed: the controller came back at 1.00, not 2.15" "$work/app.log" \
    && ok "stderr says the controller came back at another version" || fail "stderr: $(cat "$work/app.log")"
}

# Keys act only on a button whose focus ring shows; no screen hands Start the focus.
scenario_keys() {
  start_display; make_update_file accepted
  start_app --emulate=latency=50
  expect_screen language
  xdotool windowactivate --sync "$wid" 2>/dev/null; sleep 0.3
  xdotool key Return; sleep 0.3; xdotool key space; sleep 0.5
  expect_screen language
  shot; ring_at 356 137 && fail "a ring on OK before any Tab" || ok "no ring before Tab"
  xdotool key Tab; sleep 0.3; xdotool key Tab
  wait_ring 356 137 && ok "Tab, Tab: ring on OK" || fail "no ring on OK after Tab, Tab"
  sleep 0.5; shot; ring_at 246 137 && fail "ring on Cancel as well" || ok "ring on OK only"
  xdotool key Return
  expect_screen connected
  shot; ring_at 356 137 && fail "Start inherited the focus of OK" || ok "no ring on Start"
  xdotool key Return; sleep 0.3; xdotool key space; sleep 1
  expect_screen connected
  xdotool key Tab; sleep 0.3; xdotool key Tab
  wait_ring 356 137 && ok "Tab, Tab: ring on Start" || fail "no ring on Start after Tab, Tab"
  xdotool key Return
  expect_screen updating 5
  expect_screen complete 60
  right_button
  wait_exit 20 || fail "OK did not end the program"
}

scenario_fault() {
  start_display; make_update_file accepted
  start_app --emulate=fault=data@2:code=FF
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen failed 60
  right_button
  # A failed update is never a success to whoever started the window.
  if wait_exit 20; then [ "$rc" = 1 ] && ok "exit status 1 after a failed update" || fail "exit status $rc"
  else fail "the program did not end after OK"; fi
  grep -q "kvx-updater: update failed: unexpected answer 0xFF (DL_NG) from the controller to the data of image USB (chunk 2 of" "$work/app.log" \
    && ok "stderr says what failed" || fail "stderr: $(cat "$work/app.log")"
  tail -n 1 "$work/trace.log" | grep -q "result: failed (unexpected-answer): unexpected answer 0xFF" \
    && ok "the trace ends with the result" || fail "trace end: $(tail -n 1 "$work/trace.log")"
  expect_history failed unexpected-answer

  # No update started: Close is a normal end.
  start_app --emulate
  expect_screen language
  right_button; expect_screen connected
  left_button
  if wait_exit 20; then [ "$rc" = 0 ] && ok "exit status 0 when no update was started" || fail "exit status $rc"
  else fail "the program did not end after Close"; fi
}

scenario_arrive() {
  start_display; make_update_file accepted
  start_app --emulate=absent,arrive=4000
  expect_screen language
  right_button
  expect_screen not-connected
  expect_screen connected 15
  left_button                                  # Close
  if wait_exit 20; then [ "$rc" = 0 ] && ok "Close ends the program" || fail "exit status $rc"
  else fail "the program did not end after Close"; fi
}

# Short of memory once it shows (its address-space limit lowered, as prlimit lowers a running
# process's, to what it holds and 4 MiB more: less than the worker thread's stack), the window's
# update ends on the failed screen before anything is sent, never on the updating screen for
# good; stderr and the history line say why, and the program ends with 1.
scenario_memory() {
  command -v prlimit >/dev/null || { echo "gui-test: skipped: prlimit (util-linux) is not installed"; exit 77; }
  start_display; make_update_file accepted
  start_app --emulate=dump="$work/dump"
  expect_screen language
  right_button; expect_screen connected
  local held; held=$(awk '/^VmSize:/ { print $2 }' "/proc/$apppid/status")
  prlimit --pid "$apppid" --as=$(( (held + 4096) * 1024 )) || { fail "prlimit could not lower the window's limit"; return; }
  right_button; expect_screen failed 60
  right_button
  if wait_exit 20; then [ "$rc" = 1 ] && ok "exit status 1 after an update that could not start" || fail "exit status $rc"
  else fail "the program did not end after OK"; fi
  local said="kvx-updater: update failed: the update could not start: less than 32 MiB of memory is left to the program"
  grep -q "$said" "$work/app.log" && ok "stderr says what was short" || fail "stderr: $(cat "$work/app.log")"
  [ -z "$(ls -A "$work/dump" 2>/dev/null)" ] && ok "nothing reached the controller" || fail "the emulator received: $(ls "$work/dump")"
  expect_history failed resources "$said"
}

scenario_file_error() {
  start_display; make_update_file rejected
  start_app --emulate
  expect_screen language
  right_button
  expect_screen file-error
  grep -q "update file not accepted: $work/app/KVX-520_UP.upd: record 6 (PN__BOOT): CRC stored" "$work/app.log" \
    && ok "stderr names the file and the reason" || fail "stderr: $(cat "$work/app.log")"
  right_button
  if wait_exit 20; then [ "$rc" = 0 ] && ok "OK ends the program" || fail "exit status $rc"
  else fail "the program did not end after OK"; fi

  # A FIFO in the update file's place: the window still appears (no open that blocks for ever).
  rm -f "$work/app/KVX-520_UP.upd"; mkfifo "$work/app/KVX-520_UP.upd"
  start_app --emulate
  grep -q "cannot open $work/app/KVX-520_UP.upd: is a FIFO" "$work/app.log" && ok "a FIFO as the update file: refused, named" \
    || fail "FIFO: $(cat "$work/app.log")"
  right_button
  expect_screen file-error
  right_button
  wait_exit 20 || fail "OK did not end the program"
}

scenario_window() {
  start_display; make_update_file accepted
  start_app --emulate
  local geometry; geometry=$(xwininfo -id "$wid")
  local w h; w=$(awk '/Width:/ { print $2 }' <<<"$geometry"); h=$(awk '/Height:/ { print $2 }' <<<"$geometry")
  [ "$w" = 426 ] && [ "$h" = 176 ] && ok "content 426 x 176" || fail "content $w x $h"
  # Centred on the 1024 x 768 screen: the window at ((1024 - 426) / 2, (768 - 176) / 2), where the
  # window manager puts either the content or its frame around it.
  local x y; x=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry"); y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry")
  local extents; extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  local el et; el=$(awk '{ print $1 }' <<<"$extents"); et=$(awk '{ print $3 }' <<<"$extents")
  if { [ "$x" = 299 ] || [ $((x - ${el:-0})) = 299 ]; } && { [ "$y" = 296 ] || [ $((y - ${et:-0})) = 296 ]; }; then
    ok "centred on the screen"
  else fail "not centred: content at $x, $y, frame extents $extents"; fi
  xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE && ok "stays on top" || fail "not on top"
  # Move only: no close, minimise, maximise or resize from the title bar.
  xprop -id "$wid" _MOTIF_WM_HINTS | grep -q "= 0x3, 0x4," && ok "title bar offers moving only" || fail "title bar functions: $(xprop -id "$wid" _MOTIF_WM_HINTS)"
  shot
  [ "$(grey 0 0)" = 234 ] && [ "$(grey 425 175)" = 234 ] && ok "the panel fills the window" || fail "window corners $(grey 0 0) $(grey 425 175)"
  [ "$(grey 350 136)" -lt 160 ] && [ "$(grey 350 135)" = 234 ] && ok "right button's top edge at y 136" || fail "button edge $(grey 350 135) $(grey 350 136)"
  [ "$(grey 306 146)" -lt 160 ] && [ "$(grey 305 146)" = 234 ] && ok "right button's left end at x 306" || fail "button left end $(grey 305 146) $(grey 306 146)"

  # Closing through the window manager does nothing.
  xdotool windowactivate --sync "$wid" 2>/dev/null; xdotool key alt+F4; sleep 0.5
  kill -0 "$apppid" 2>/dev/null && xdotool search --onlyvisible --class KVXUpdateProgram >/dev/null && ok "Alt+F4 does not close it" || fail "Alt+F4 closed the window"

  # No minimising: openbox keeps its iconify button whatever the hints say, and the window takes
  # itself back from the icon the window manager made of it.
  xdotool windowminimize "$wid"
  local state=""
  for _ in $(seq 50); do state=$(xprop -id "$wid" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'); [ "$state" = Iconic ] && break; sleep 0.05; done
  for _ in $(seq 100); do state=$(xprop -id "$wid" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'); [ "$state" = Normal ] && break; sleep 0.1; done
  [ "$state" = Normal ] && xdotool search --onlyvisible --class KVXUpdateProgram >/dev/null && ok "minimising is undone: the window is shown again" \
    || fail "the window stayed minimised (WM_STATE $state)"

  # A second start brings the first window to the front, as the active window, and ends,
  # whatever its arguments: the hand-over comes before they are looked at. Another program's
  # window is the active one meanwhile.
  xmessage -name kvx-other "another program" >/dev/null 2>&1 &
  local otherpid=$!
  helperpids="$helperpids $otherpid"
  local other=""
  for _ in $(seq 100); do other=$(xdotool search --onlyvisible --classname kvx-other 2>/dev/null | head -n 1); [ -n "$other" ] && break; sleep 0.1; done
  [ -n "$other" ] && xdotool windowactivate --sync "$other" 2>/dev/null
  [ -n "$other" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$other" ] || fail "another program's window could not be made the active one"
  LANGUAGE=en "$work/app/kvx-updater" /some/file.upd --no-such-option >"$work/second.log" 2>&1
  local second=$?
  [ "$second" = 0 ] && ok "second start ends with 0" || fail "second start exit status $second"
  grep -q "already running (process $apppid)" "$work/second.log" && ok "second start names the running process" \
    || fail "second start said: $(cat "$work/second.log")"
  # The first program brings its window forward on its own message thread, after the second
  # start has ended: wait for it rather than for a fixed time.
  for _ in $(seq 200); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$wid" ] && break; sleep 0.1; done
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$wid" ] && ok "first window back in front, active" || fail "first window not made active"
  kill "$otherpid" 2>/dev/null
  [ "$(xdotool search --class KVXUpdateProgram | wc -l)" = 1 ] && ok "still one window" || fail "more than one window"
  # The toolkit takes the window's map notification after the window shows; a click before it
  # is lost.
  sleep 0.5
  left_button
  wait_exit 20 || fail "Cancel did not end the program"

  # A trace file that cannot be written is an opt-in diagnostic: a warning, and the window opens.
  TRACE_FILE=/nonexistent-folder/trace.log start_app --emulate unknown-argument
  grep -q "warning: cannot write the trace file" "$work/app.log" && ok "unwritable trace file: a warning" \
    || fail "unwritable trace file: $(cat "$work/app.log")"
  [ "$(grep -c "warning: ignoring the argument 'unknown-argument'" "$work/app.log")" = 1 ] && ok "unknown argument: one warning line" \
    || fail "unknown argument: $(cat "$work/app.log")"
  left_button
  wait_exit 20 || fail "Cancel did not end the program"
}

# The window destroyed by another X client: outside an update the program ends; during one the
# update finishes first, and a start meanwhile is told so.
scenario_windowclose() {
  start_display; make_update_file accepted
  start_app --emulate
  xdotool windowclose "$wid"
  if wait_exit 20; then [ "$rc" = 0 ] && ok "window destroyed outside an update: the program ends" || fail "exit status $rc"
  else fail "the program lived on without its window"; fi

  # Answers slow enough (about 3 s in all) that the window can be destroyed during the update.
  start_app --emulate=latency=50,dump="$work/dump"
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  xdotool windowclose "$wid"
  for _ in $(seq 100); do grep -q "closed from outside during an update" "$work/app.log" && break; sleep 0.1; done
  LANGUAGE=en "$work/app/kvx-updater" --emulate >"$work/meanwhile.log" 2>&1
  local meanwhile=$?
  if kill -0 "$apppid" 2>/dev/null; then
    [ "$meanwhile" = 0 ] && grep -q "still finishing an update" "$work/meanwhile.log" && ok "a start meanwhile says the update is still running" \
      || fail "a start meanwhile: exit $meanwhile, $(cat "$work/meanwhile.log")"
  else
    echo "note: the update was over before the start meanwhile; that check was not made"
  fi
  if wait_exit 60; then [ "$rc" = 0 ] && ok "the program ends after the update" || fail "exit status $rc"
  else fail "the program did not end after the update"; fi
  for cpu in 1 3 4 6 7; do
    cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" && ok "cpu$cpu written whole" || fail "cpu$cpu differs or is missing"
  done
  grep -q "HID_UPDATE_ANS_COMPLETE" "$work/trace.log" && ok "the update completed" || fail "no completion in the trace"
}

# The connection to the display lost: killed by another client (xdotool windowkill, what xkill
# does) or the display server ended, during the data commands or during the completion poll. The
# update goes on without a window, runs to its own result, says it on stderr and in the trace, and
# the exit status is that result. Outside an update the program ends as it always did (status 1).
stop_display() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  wmpid=""; xpid=""
  rm -f "$work/openbox-ready"
}
trace_line() { grep -n "$1" "$work/trace.log" | ${2:-head} -n 1 | cut -d: -f1; }
lose_display() { # windowkill | server
  if [ "$1" = windowkill ]; then xdotool windowkill "$wid"; else kill "$xpid"; wait "$xpid" 2>/dev/null; xpid=""; fi
}
displayloss_case() { # label windowkill|server data|poll emulator-options expected-status
  local label=$1 how=$2 phase=$3 emulate=$4 want=$5
  start_display
  rm -rf "$work/dump"; rm -f "$work/trace.log"
  start_app --emulate="$emulate,dump=$work/dump"
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  local marker="send HID_UPDATE_COM_DATA_SEND"
  [ "$phase" = poll ] && marker="send HID_UPDATE_COM_PROGRESS_CHK"
  local seen=0
  for _ in $(seq 600); do grep -q "$marker" "$work/trace.log" 2>/dev/null && { seen=1; break; }; sleep 0.1; done
  [ "$seen" = 1 ] || { fail "$label: the update never reached the $phase phase"; stop_display; return; }
  lose_display "$how"
  if wait_exit 300; then
    [ "$rc" = "$want" ] && ok "$label: exit status $rc, the update's result" || fail "$label: exit status $rc, expected $want: $(tail -n 3 "$work/app.log")"
  else fail "$label: the program did not end after the update"; fi
  local result="the update is complete; ending"; [ "$want" = 1 ] && result="the update failed; ending"
  grep -q "connection to the display was lost during an update" "$work/app.log" && grep -q "$result" "$work/app.log" \
    && ok "$label: stderr says the display was lost and how the update ended" || fail "$label: stderr: $(cat "$work/app.log")"
  grep -q "connection to the display was lost during an update" "$work/trace.log" && grep -q "$result" "$work/trace.log" \
    && ok "$label: the trace says the same" || fail "$label: trace: $(grep -E "display|ending" "$work/trace.log")"
  # The loss came in the phase it was meant for.
  local lostAt lastData complete
  lostAt=$(trace_line "connection to the display was lost"); lastData=$(trace_line "send HID_UPDATE_COM_DATA_SEND" tail)
  complete=$(trace_line "HID_UPDATE_ANS_COMPLETE")
  if [ "$phase" = data ]; then
    [ -n "$lostAt" ] && [ -n "$lastData" ] && [ "$lostAt" -lt "$lastData" ] && ok "$label: lost while the data commands went over" \
      || fail "$label: lost at trace line ${lostAt:-none}, last data command at ${lastData:-none}"
  else
    [ -n "$lostAt" ] && [ -n "$complete" ] && [ "$lostAt" -gt "${lastData:-0}" ] && [ "$lostAt" -lt "$complete" ] \
      && ok "$label: lost during the completion poll" || fail "$label: lost at trace line ${lostAt:-none}, last data ${lastData:-none}, complete ${complete:-none}"
  fi
  if [ "$want" = 0 ]; then
    local same=0
    for cpu in 1 3 4 6 7; do cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" && same=$((same + 1)); done
    [ "$same" = 5 ] && ok "$label: the controller holds every flagged image as in the file" || fail "$label: $same of 5 images written whole"
  fi
  stop_display
}
scenario_displayloss() {
  make_update_file accepted
  local label how phase emulate want
  # label | how the display goes | when | emulator options (about 6 s of data; busy polls about 10 s) | exit status
  # The silent controller keeps the window repainting its bar after the loss until the data
  # answer's limit (3 min) fails the update: the toolkit must have stopped drawing on the lost
  # connection by then.
  while IFS='|' read -r label how phase emulate want; do
    displayloss_case "$label" "$how" "$phase" "$emulate" "$want"
  done <<'CASES'
windowkill during the data|windowkill|data|latency=100|0
windowkill during the poll|windowkill|poll|latency=20,busy=60|0
server ended during the data|server|data|latency=100|0
server ended during the poll|server|poll|latency=20,busy=60|0
windowkill, the update fails by itself|windowkill|data|latency=100,fault=data@40:code=FF|1
windowkill, then the controller is silent (the bar's band moves for the whole wait)|windowkill|data|latency=100,fault=data@30:silent|1
CASES

  # No update: the program ends at once, as before, and says why.
  start_display
  start_app --emulate
  expect_screen language
  xdotool windowkill "$wid"
  if wait_exit 20; then [ "$rc" = 1 ] && ok "lost outside an update: the program ends with 1" || fail "lost outside an update: exit status $rc"
  else fail "lost outside an update: the program lived on"; fi
  grep -q "connection to the display was lost; ending" "$work/app.log" && ok "lost outside an update: stderr says so" \
    || fail "lost outside an update: stderr: $(cat "$work/app.log")"
  stop_display
}

# The signals that ask a program to end: during an update SIGTERM, SIGINT and SIGHUP let it
# finish (said once, on stderr and in the trace) and the window quits when it has; before an
# update they end the window as they always did.
scenario_signals() {
  start_display; make_update_file accepted
  # Answers slow enough (about 9 s in all) that the update is still running when the last signal
  # comes, even on a loaded machine.
  start_app --emulate=latency=150,dump="$work/dump"
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  kill -TERM "$apppid"
  local said=0
  for _ in $(seq 200); do grep -q "cannot be interrupted safely" "$work/app.log" && { said=1; break; }; sleep 0.1; done
  [ "$said" = 1 ] && ok "SIGTERM during the update: says that the update will finish" || fail "no word on SIGTERM: $(cat "$work/app.log")"
  kill -INT "$apppid" 2>/dev/null; kill -HUP "$apppid" 2>/dev/null
  if wait_exit 90; then
    [ "$rc" = 0 ] && ok "quit by itself once the update ended, exit status 0" || fail "exit status $rc"
  else fail "the program did not quit after the update"; fi
  [ "$(grep -c "cannot be interrupted safely" "$work/app.log")" = 1 ] && ok "said once for three signals" \
    || fail "said $(grep -c "cannot be interrupted safely" "$work/app.log") times"
  grep -q "SIGTERM: the update cannot be interrupted safely" "$work/trace.log" && ok "said in the trace" || fail "not in the trace"
  grep -q "HID_UPDATE_ANS_COMPLETE" "$work/trace.log" && ok "the update ran to its completion" || fail "no completion in the trace"
  for cpu in 1 3 4 6 7; do
    cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" && ok "cpu$cpu written as in the file" || fail "cpu$cpu differs or is missing"
  done

  # A SIGTERM during an update that then fails: the window quits once it has failed, with
  # status 1 and the reason on stderr and in the history.
  start_app --emulate=latency=50,fault=data@40:code=FF
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  kill -TERM "$apppid"
  if wait_exit 90; then
    [ "$rc" = 1 ] && ok "SIGTERM, then a failed update: exit status 1" || fail "SIGTERM, then a failed update: exit status $rc"
  else fail "the program did not quit after the failed update"; fi
  grep -q "SIGTERM: the update cannot be interrupted safely" "$work/app.log" && grep -q "kvx-updater: update failed: unexpected answer 0xFF" "$work/app.log" \
    && ok "said that it will finish, then why it failed" || fail "stderr: $(cat "$work/app.log")"
  expect_history failed unexpected-answer "SIGTERM: the update cannot be interrupted safely" "kvx-updater: update failed: unexpected answer 0xFF"

  # Every other signal that would end the process waits for the update in the same way; the
  # program then ends with the update's result.
  local sig
  for sig in QUIT USR1 USR2 ALRM; do
    rm -rf "$work/dump"; : >"$work/trace.log"
    start_app --emulate=latency=100,dump="$work/dump"
    expect_screen language
    right_button; expect_screen connected
    right_button; expect_screen updating 5
    kill "-$sig" "$apppid"
    if wait_exit 90; then
      [ "$rc" = 0 ] && ok "SIG$sig during the update: quit once it ended, exit status 0" \
        || fail "SIG$sig: exit status $rc: $(cat "$work/app.log")"
    else fail "SIG$sig: the program did not quit after the update"; fi
    grep -q "SIG$sig: the update cannot be interrupted safely" "$work/app.log" && grep -q "SIG$sig: the update cannot be interrupted safely" "$work/trace.log" \
      && ok "SIG$sig: said on stderr and in the trace" || fail "SIG$sig not said: $(cat "$work/app.log")"
    local whole=1
    for cpu in 1 3 4 6 7; do cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" || whole=0; done
    [ "$whole" = 1 ] && ok "SIG$sig: every flagged image written as in the file" || fail "SIG$sig: an image differs or is missing"
  done

  # A trace that meets a file-size limit stops with one warning; SIGXFSZ ends nothing.
  rm -rf "$work/dump"; : >"$work/trace.log"
  FILE_LIMIT=2 start_app --emulate=latency=20,dump="$work/dump"
  expect_screen language
  right_button; expect_screen connected
  right_button; expect_screen updating 5
  expect_screen complete 60
  [ "$(grep -c "warning: cannot write the trace file $work/trace.log any more (File too large)" "$work/app.log")" = 1 ] \
    && ok "a trace past the file-size limit: one warning" || fail "file-size limit: $(cat "$work/app.log")"
  local whole=1
  for cpu in 1 3 4 6 7; do cmp -s "$work/images/cpu$cpu.bin" "$work/dump/cpu$cpu.bin" || whole=0; done
  [ "$whole" = 1 ] && ok "file-size limit: every flagged image written as in the file" || fail "file-size limit: an image differs or is missing"
  right_button
  if wait_exit 20; then [ "$rc" = 0 ] && ok "file-size limit: OK ends it with 0" || fail "file-size limit: exit status $rc"
  else fail "file-size limit: OK did not end it"; fi

  # No update running: SIGINT quits the window (the toolkit's quit), SIGTERM ends it at once.
  start_app --emulate
  expect_screen language
  kill -INT "$apppid"
  if wait_exit 20; then [ "$rc" = 0 ] && ok "SIGINT before an update quits" || fail "SIGINT before an update: exit status $rc"
  else fail "SIGINT before an update did not quit"; fi
  start_app --emulate
  expect_screen language
  right_button; expect_screen connected
  kill -TERM "$apppid"
  if wait_exit 20; then [ "$rc" = 143 ] && ok "SIGTERM before an update ends it (143)" || fail "SIGTERM before an update: exit status $rc"
  else fail "SIGTERM before an update did not end it"; fi
}

# The window's sleep and shutdown lock against python3-dbusmock's logind on a private bus that the
# program takes for the system bus, and its session-end hold against a mock desktop portal on the
# same bus taken for the session bus: both held from Start while the images go over, let go at
# the end.
scenario_sleeplock() {
  need dbus-daemon; need dbus-send
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is not installed"; exit 77; }
  start_display; make_update_file accepted
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" --print-address=1 >"$work/bus-address" 2>"$work/bus.log" &
  local buspid=$!
  helperpids="$helperpids $buspid"
  for _ in $(seq 200); do [ -s "$work/bus-address" ] && break; sleep 0.1; done
  export DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$work/bus-address")"
  /usr/bin/python3 -m dbusmock --system --template logind -l "$work/mock.log" >"$work/mock.out" 2>&1 &
  local mockpid=$!
  helperpids="$mockpid $helperpids"
  inhibitors() {
    dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
      org.freedesktop.login1.Manager.ListInhibitors 2>/dev/null
  }
  for _ in $(seq 300); do inhibitors >/dev/null && break; sleep 0.1; done
  inhibitors >/dev/null || fail "the mock logind did not come up: $(cat "$work/mock.out")"
  export DBUS_SESSION_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS"
  /usr/bin/python3 -m dbusmock --template "$(dirname "${BASH_SOURCE[0]}")/../Tests/dbusmock/desktop_inhibitors.py" \
    -l "$work/portal.log" >"$work/portal.out" 2>&1 &
  helperpids="$! $helperpids"
  for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
    sleep 0.1
  done

  start_app --emulate=latency=150,dump="$work/dump"
  expect_screen language
  right_button; expect_screen connected
  inhibitors | grep -q '"KVX-520 updater"' && fail "the lock is held before Start"
  right_button; expect_screen updating 5
  inhibitors | grep -q '"KVX-520 updater"' && ok "the lock is held during the update" || fail "no lock during the update: $(inhibitors)"
  grep -qF 'Inhibit "sleep:shutdown:idle" "KVX-520 updater" "Updating the controller'"'"'s firmware" "block"' "$work/mock.log" \
    && ok "asked for with what, who, why and mode" || fail "Inhibit calls: $(grep Inhibit "$work/mock.log")"
  # The portal is told which window asks, by its X id.
  grep -q " Inhibit \"x11:$(printf '%x' "$wid")\" 1 " "$work/portal.log" 2>/dev/null && ! grep -q ' Close' "$work/portal.log" \
    && ok "the session end is held off (portal, logout, for the window) during the update" || fail "portal calls: $(cat "$work/portal.log" 2>/dev/null)"
  expect_screen complete 60
  local gone=0
  for _ in $(seq 200); do inhibitors | grep -q '"KVX-520 updater"' || { gone=1; break; }; sleep 0.1; done
  [ "$gone" = 1 ] && ok "the lock is let go when the update has ended" || fail "the lock outlived the update"
  [ "$(grep -c ' Inhibit ' "$work/mock.log")" = 1 ] && ok "asked for once" || fail "asked for $(grep -c ' Inhibit ' "$work/mock.log") times"
  for _ in $(seq 200); do grep -q ' Close' "$work/portal.log" && break; sleep 0.1; done
  [ "$(grep -c ' Inhibit ' "$work/portal.log")" = 1 ] && [ "$(grep -c ' Close' "$work/portal.log")" = 1 ] \
    && ok "the session-end hold: asked for once, released once when the update has ended" || fail "portal calls: $(cat "$work/portal.log")"
  right_button
  wait_exit 20 || fail "the program did not end after OK"
}

# One window per user whatever the environment: a second start with XDG_RUNTIME_DIR unset
# (and another TMPDIR), or set to another folder, hands over to the running window, both with
# the user's runtime folder and with only the shared temporary one; so does one after the
# runtime folder went, or came, while the window ran.
scenario_instance() {
  [ "$own_places" = 1 ] || { echo "SKIP: the link's places cannot be made the test's own here (no mount namespace)"; exit 77; }
  start_display; make_update_file accepted
  mkdir -m 0700 "$work/other-runtime" "$work/other-tmp"
  local places
  for places in runtime temporary; do
    [ "$places" = temporary ] && rm -rf "/run/user/$uid"   # no login session of the user
    start_app --emulate
    expect_screen language
    local label second
    while IFS='|' read -r label envs; do
      # A start that opened a window of its own would not end: it is given 30 s.
      second=$(timeout 30 env $envs LANGUAGE=en "$work/app/kvx-updater" 2>&1); local rc=$?
      [ "$rc" = 0 ] && grep -q "already running (process $apppid)" <<<"$second" \
        && ok "$places folder: a start with $label hands over to the running window" \
        || fail "$places folder: a start with $label: exit $rc, $second"
    done <<CASES
XDG_RUNTIME_DIR unset, TMPDIR=$work/other-tmp|-u XDG_RUNTIME_DIR TMPDIR=$work/other-tmp
XDG_RUNTIME_DIR=$work/other-runtime, TMPDIR unset|-u TMPDIR XDG_RUNTIME_DIR=$work/other-runtime
CASES
    local folder="/run/user/$uid"; [ "$places" = temporary ] && folder="/tmp/kvx-updater-$uid"
    [ -S "$folder/KVXUpdateProgram.socket" ] && ok "$places folder: the link is in $folder" || fail "$places folder: no link in $folder: $(ls -la "$folder" 2>&1)"
    # The runtime folder goes with the last logout, or comes with a login, while the window runs.
    local change="the runtime folder went"
    if [ "$places" = runtime ]; then rm -rf "/run/user/$uid"; else mkdir -m 0700 "/run/user/$uid"; change="a runtime folder came"; fi
    second=$(timeout 30 env LANGUAGE=en "$work/app/kvx-updater" 2>&1); rc=$?
    [ "$rc" = 0 ] && grep -q "already running (process $apppid)" <<<"$second" \
      && ok "$places folder: a start after $change hands over to the running window" \
      || fail "$places folder: a start after $change: exit $rc, $second"
    [ "$(xdotool search --class KVXUpdateProgram | wc -l)" = 1 ] && ok "$places folder: still one window" || fail "$places folder: more than one window"
    left_button
    wait_exit 20 || fail "Cancel did not end the program"
  done
}

# What other users (or anyone at all) can make on the machine does not keep the window from
# opening: the old abstract socket name bound by another process, and the toolkit's lock file
# in /var/tmp created and locked.
scenario_others() {
  start_display; make_update_file accepted
  local holder=""
  if command -v python3 >/dev/null; then
    python3 - "$work/held" <<'PY' &
import fcntl, os, socket, sys, time
held = []
try:
    f = open("/var/tmp/juceAppLock_KVXUpdateProgram", "a")
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    held.append("lock")
except OSError:
    pass
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
try:
    s.bind("\0KVXUpdateProgram-%d" % os.getuid())
    held.append("abstract")
except OSError:
    pass
open(sys.argv[1], "w").write(" ".join(held) + "\n")
time.sleep(60)
PY
    holder=$!
    for _ in $(seq 100); do [ -s "$work/held" ] && break; sleep 0.1; done
  fi
  local held; held=$(cat "$work/held" 2>/dev/null)
  [ -n "$held" ] || echo "note: neither the toolkit's lock nor the old socket name could be taken here ($held)"
  start_app --emulate
  ok "the window opens while someone holds: ${held:-nothing}"
  left_button
  wait_exit 20 || fail "Cancel did not end the program"
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  return 0
}

scenario_no_display() {
  local out; out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1); local status=$?
  [ "$status" = 69 ] && ok "exit status 69 without a display" || fail "exit status $status without a display"
  grep -q "kvx-update" <<<"$out" && ok "points to kvx-update" || fail "message: $out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" --no-such-option 2>&1); status=$?
  [ "$status" = 69 ] && [ "$(grep -c "ignoring the argument '--no-such-option'" <<<"$out")" = 1 ] \
    && ok "unknown option: one warning, then on as without it" || fail "unknown option: $status, $out"
  "$app" --emulate=nonsense >/dev/null 2>&1; status=$?
  [ "$status" = 64 ] && ok "bad emulator options: 64" || fail "bad emulator options: $status"
}

scenario_install() {
  local build="${4:-}"
  [ -d "$build" ] || { echo "install: BUILD_DIR missing" >&2; exit 64; }
  local prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" --component gui >"$work/install.log" 2>&1 || { fail "cmake --install"; cat "$work/install.log" >&2; return; }
  for f in lib/kvx-updater/kvx-updater lib/kvx-updater/UPDATE-FILE-HERE.txt share/applications/kvx-updater.desktop \
           share/icons/hicolor/scalable/apps/kvx-updater.svg; do
    [ -e "$prefix/$f" ] && ok "installed $f" || fail "missing $f"
  done
  [ -L "$prefix/bin/kvx-updater" ] && [ "$(readlink -f "$prefix/bin/kvx-updater")" = "$(readlink -f "$prefix/lib/kvx-updater/kvx-updater")" ] \
    && ok "bin/kvx-updater links to the program" || fail "bin/kvx-updater is not a link to the program"
  cmp -s "$prefix/lib/kvx-updater/KVX-520_UP.upd" "$(dirname "$app")/KVX-520_UP.upd" \
    && ok "the build's update file is installed beside the program" || fail "the update file beside the program is not the build's"
  grep -q "^Exec=kvx-updater" "$prefix/share/applications/kvx-updater.desktop" && grep -q "^Icon=kvx-updater" "$prefix/share/applications/kvx-updater.desktop" \
    && ok "desktop entry starts kvx-updater with its icon" || fail "desktop entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/kvx-updater.desktop" && ok "desktop entry valid" || fail "desktop-file-validate"
  fi
  # Started through the link, the program looks for its update file in its own folder.
  if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null; then
    start_display
    make_update_file accepted
    cp "$work/app/KVX-520_UP.upd" "$prefix/lib/kvx-updater/"
    mkdir -p "$work/app"; rm -f "$work/app/kvx-updater"; ln -s "$prefix/bin/kvx-updater" "$work/app/kvx-updater"
    start_app --emulate
    right_button
    expect_screen connected                    # not the file-error screen: the file was found
    left_button
    wait_exit 20 || fail "Close did not end the program"
  fi
}

# The desktop's scale, from each place a desktop gives it: the window keeps its layout at the
# physical size, its text is drawn at that size (as much ink, in proportion, and as dark) and
# the icon fills its scaled place with edges drawn at the display's pixels.
count_pixels() { # fx-condition w h x y (physical): how many pixels of the region meet it
  convert "$work/shot.png" -crop "$2x$3+$4+$5" +repage -colorspace sRGB -fx "($1)?1:0" -format '%[fx:int(mean*w*h+0.5)]' info:
}
scale_case() { # label scale expected-width expected-height [xrdb-text]
  local label="$1" s="$2" ew="$3" eh="$4"
  xrdb -remove 2>/dev/null
  [ -n "${5:-}" ] && printf '%s\n' "$5" | xrdb -merge
  start_app --emulate=absent
  local geometry w h; geometry=$(xwininfo -id "$wid")
  w=$(awk '/Width:/ { print $2 }' <<<"$geometry"); h=$(awk '/Height:/ { print $2 }' <<<"$geometry")
  [ "$w" = "$ew" ] && [ "$h" = "$eh" ] && ok "$label: window $w x $h" || fail "$label: window $w x $h, not $ew x $eh"
  # OK on the language screen, where the button is at the scaled place: the not-connected
  # screen, with the warning icon and its text.
  click "$(awk -v s="$s" 'BEGIN { print int(356 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(146 * s) }')"
  expect_screen_scaled "$s"
  shot
  # The text right of the icon (from x 105, y 15 to the right margin, 65 high), and the icon's place.
  local tx ty tw th; tx=$(awk -v s="$s" 'BEGIN { print int(105 * s) }'); ty=$(awk -v s="$s" 'BEGIN { print int(15 * s) }')
  tw=$(awk -v s="$s" 'BEGIN { print int(306 * s) }'); th=$(awk -v s="$s" 'BEGIN { print int(65 * s) }')
  inked=$(count_pixels 'r<0.78' "$tw" "$th" "$tx" "$ty"); dark=$(count_pixels 'r<0.3' "$tw" "$th" "$tx" "$ty")
  local ix iy is; ix=$(awk -v s="$s" 'BEGIN { print int(20 * s) }'); iy=$(awk -v s="$s" 'BEGIN { print int(15 * s) }'); is=$(awk -v s="$s" 'BEGIN { print int(64 * s) }')
  yellow=$(count_pixels 'r>0.78&&g>0.55&&b<0.35' "$is" "$is" "$ix" "$iy")
  # The icon's blended pixels: neither background, nor its yellow, nor its black. Drawn at the
  # display's pixels its edges are about one pixel wide whatever the scale, so their number grows
  # with the outline's length (the scale); blown up from a smaller picture they widen with it too.
  blended=$(count_pixels '!(abs(r-0.918)<0.02&&abs(g-0.918)<0.02&&abs(b-0.918)<0.02)&&!(r>0.97&&abs(g-0.8)<0.03&&b<0.03)&&!(r<0.04&&g<0.04&&b<0.04)' "$is" "$is" "$ix" "$iy")
  click "$(awk -v s="$s" 'BEGIN { print int(356 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(146 * s) }')"   # Close, where OK was
  wait_exit 20 || fail "$label: Close did not end the program"
}
expect_screen_scaled() { # the not-connected screen is drawn: its icon, and ink right of it
  local s="$1"
  for _ in $(seq 50); do
    shot
    [ "$(count_pixels 'r>0.78&&g>0.55&&b<0.35' "$(awk -v s="$s" 'BEGIN { print int(64 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(64 * s) }')" \
         "$(awk -v s="$s" 'BEGIN { print int(20 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(15 * s) }')")" -gt 100 ] &&
    has_ink "$(awk -v s="$s" 'BEGIN { print int(300 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(20 * s) }')" \
            "$(awk -v s="$s" 'BEGIN { print int(105 * s) }')" "$(awk -v s="$s" 'BEGIN { print int(20 * s) }')" && return 0
    sleep 0.2
  done
  fail "the scaled window did not show the not-connected screen"
}
scenario_scale() {
  need xrdb
  start_display; make_update_file accepted
  local base_inked base_dark base_yellow base_blended
  scale_case "no hint" 1 426 176
  base_inked=$inked; base_dark=$dark; base_yellow=$yellow; base_blended=$blended
  [ "$base_inked" -gt 200 ] && [ "$base_yellow" -gt 500 ] && ok "1x: text and icon drawn" || fail "1x: ink $base_inked, icon $base_yellow pixels"

  # Each case: label, scale, the X resources or environment that ask for it.
  local label s ew eh
  while IFS='|' read -r label s ew eh res envs; do
    ( export $envs; scale_case "$label" "$s" "$ew" "$eh" "$res"
      # Ink in proportion to the area. Text drawn at the larger size has wider strokes, so a
      # larger share of its inked pixels is full dark than at 1x; a 1x picture stretched to the
      # size (bilinear, or even Lanczos) has no larger share, or a smaller one, grey at the edges.
      awk -v i="$inked" -v b="$base_inked" -v s="$s" 'BEGIN { r = i / (b * s * s); exit !(r > 0.75 && r < 1.35) }' \
        && ok "$label: text ink in proportion ($inked against $base_inked at 1x)" \
        || fail "$label: text ink $inked against $base_inked at 1x, not about ${s}^2 times"
      awk -v d="$dark" -v i="$inked" -v bd="$base_dark" -v bi="$base_inked" 'BEGIN { exit !(d / i >= 1.05 * bd / bi) }' \
        && ok "$label: text drawn at the size (dark share $dark/$inked against $base_dark/$base_inked at 1x)" \
        || fail "$label: text blurred: dark share $dark/$inked against $base_dark/$base_inked at 1x"
      awk -v y="$yellow" -v b="$base_yellow" -v s="$s" 'BEGIN { r = y / (b * s * s); exit !(r > 0.8 && r < 1.25) }' \
        && ok "$label: icon scaled ($yellow against $base_yellow yellow pixels at 1x)" \
        || fail "$label: icon $yellow yellow pixels against $base_yellow at 1x, not about ${s}^2 times"
      # Sharp, the blended edge pixels grow less than the scale (at 1x the icon is itself
      # stretched from 56 x 55 into 64 x 64): measured 0.4 to 0.65 times the 1x count times the
      # scale, against 1.2 to 1.9 times for the 56 x 55 picture blown up to the size.
      awk -v e="$blended" -v b="$base_blended" -v s="$s" 'BEGIN { exit !(e <= 0.9 * b * s) }' \
        && ok "$label: icon edges sharp ($blended blended pixels against $base_blended at 1x)" \
        || fail "$label: icon blurred: $blended blended pixels against $base_blended at 1x, more than 0.9 x ${s} times"
      exit "$failures" ) || failures=$((failures + 1))
  done <<'CASES'
Xft.dpi 144 (xrdb)|1.5|639|264|Xft.dpi: 144|KVX_SCALE_CASE=1
GDK_SCALE=2|2|852|352||GDK_SCALE=2
KVX_UPDATER_SCALE=1.25 over Xft.dpi 192|1.25|532|220|Xft.dpi: 192|KVX_UPDATER_SCALE=1.25
CASES
}

case "$scenario" in
  update|waiting|readback|fault|arrive|window|windowclose|displayloss|instance|others|signals|sleeplock|keys|no-display|scale|memory) "scenario_${scenario//-/_}" ;;
  file-error) scenario_file_error ;;
  install) scenario_install "$@" ;;
  *) echo "unknown scenario $scenario" >&2; exit 64 ;;
esac

if [ "$failures" -gt 0 ]; then echo "$scenario: $failures check(s) failed (KEEP=1 keeps $work)"; exit 1; fi
echo "$scenario: passed"

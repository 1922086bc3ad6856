#!/usr/bin/env bash
# How long the window's process lives after its window has gone: the program runs on a virtual
# display (Xvfb) under openbox, is closed with its own button, and the times from the click to
# the window's unmapping and to the process's exit are measured, RUNS times for each way of
# ending:
#   cancel-emulated   Cancel on the language screen, emulated controller
#   complete-emulated OK on the complete screen after an emulated update
#   cancel-hidapi     Cancel on the language screen, the real hidapi/udev backend (no controller)
#   close-hidapi      OK, then Close on the not-connected screen, the hidapi/udev backend
#   cancel-silent     Cancel on the language screen while another program holds a connection to
#                     the single-instance link open without saying anything (emulated controller)
#   complete-logind   OK on the complete screen after an emulated update that held the sleep and
#                     shutdown lock of a mock logind (python3-dbusmock on a private system bus;
#                     left out when dbus-daemon or dbusmock is missing)
#
#   Benchmarks/window-exit.sh [KVX_UPDATER] [KVX_UPD] [RUNS]
#
# Defaults: build/bin/kvx-updater, build/bin/kvx-upd, 5 runs. Prints min, median and max in ms.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${1:-$here/build/bin/kvx-updater}"
updtool="${2:-$here/build/bin/kvx-upd}"
runs="${3:-5}"
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "window-exit: $tool is not installed" >&2; exit 77; }
done
[ -x "$app" ] && [ -x "$updtool" ] || { echo "window-exit: no program at $app or $updtool" >&2; exit 64; }

work="$(mktemp -d /tmp/kvx-window-exit.XXXXXX)"
export XDG_STATE_HOME="$work/state"   # the runs' history stays with the benchmark
xpid=""; wmpid=""
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/runtime"; mkdir -m 0700 "$XDG_RUNTIME_DIR"

for n in $(seq 191 250); do
  { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; break; fi
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; xpid=""
done
[ -n "$xpid" ] || { echo "window-exit: Xvfb did not start" >&2; exit 1; }
HOME="$work" openbox >/dev/null 2>&1 &
wmpid=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
sleep 1

mkdir -p "$work/app"
head -c 3000 /dev/urandom >"$work/image.bin"
"$updtool" pack -o "$work/app/KVX-520_UP.upd" --system-version 215 --image "1=$work/image.bin" >/dev/null || exit 1
cp "$app" "$work/app/kvx-updater"

now_ms() { date +%s%3N; }

# One run: prints the milliseconds from the click to the window's disappearance and to the
# process's exit.
one() { # way
  local way="$1" args=() pid wid
  case "$way" in
    cancel-emulated|cancel-silent) args=(--emulate) ;;
    complete-emulated) args=(--emulate) ;;
    cancel-hidapi|close-hidapi) args=() ;;
    complete-logind) args=(--emulate) ;;
  esac
  local bus=()
  [ "$way" = complete-logind ] && bus=(env "DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/address")")
  LC_ALL=C KVX_UPDATER_TRACE="$work/trace-$way" "${bus[@]}" "$work/app/kvx-updater" "${args[@]}" >"$work/app.log" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --pid "$pid" --class KVXUpdateProgram 2>/dev/null | head -n 1)
    [ -n "$wid" ] && xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE && break
    wid=""; sleep 0.1
  done
  [ -n "$wid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; echo "no-window"; return; }
  sleep 0.5
  local silent=""
  if [ "$way" = cancel-silent ]; then
    /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket (socket.AF_UNIX); s.connect (sys.argv[1]); time.sleep (30)' "$XDG_RUNTIME_DIR/KVXUpdateProgram.socket" &
    silent=$!
    sleep 0.5
  fi
  click() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1; clicked=$(now_ms); }
  local clicked=""
  if [ "$way" = complete-emulated ] || [ "$way" = complete-logind ]; then
    click 356 146; sleep 1          # OK: connected
    click 356 146                   # Start; the emulated update takes well under a second
    sleep 3
    click 356 146                   # OK on the complete screen
  elif [ "$way" = close-hidapi ]; then
    click 356 146; sleep 1          # OK: not connected; Close sits where OK was
    click 356 146                   # Close
  else
    click 246 146                   # Cancel
  fi
  local gone="" ended=""
  for _ in $(seq 2000); do
    if [ -z "$gone" ] && ! xdotool search --onlyvisible --pid "$pid" --class KVXUpdateProgram >/dev/null 2>&1; then gone=$(now_ms); fi
    if ! kill -0 "$pid" 2>/dev/null; then ended=$(now_ms); [ -z "$gone" ] && gone=$ended; break; fi
    sleep 0.005
  done
  wait "$pid" 2>/dev/null
  [ -n "$silent" ] && { kill "$silent" 2>/dev/null; wait "$silent" 2>/dev/null; }
  if [ -z "$ended" ]; then kill "$pid" 2>/dev/null; echo "no-exit"; return; fi
  # A run counts only when it ended the way it was meant to.
  case "$way" in
    complete-*) grep -q HID_UPDATE_ANS_COMPLETE "$work/trace-$way" 2>/dev/null || { echo "not-complete"; return; } ;;
  esac
  if [ "$way" = complete-logind ] && ! grep -q "sleep and shutdown lock taken" "$work/trace-$way"; then echo "no-lock"; return; fi
  rm -f "$work/trace-$way"
  echo "$((gone - clicked)) $((ended - clicked))"
}

# A private bus that the program takes for the system bus, with a mock logind on it.
ways=(cancel-emulated complete-emulated cancel-hidapi close-hidapi cancel-silent)
buspid=""; mockpid=""
if command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" --print-address=1 >"$work/address" 2>/dev/null &
  buspid=$!
  for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.1; done
  DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$work/address")" /usr/bin/python3 -m dbusmock --system --template logind >/dev/null 2>&1 &
  mockpid=$!
  for _ in $(seq 100); do
    DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$work/address")" dbus-send --system --print-reply --dest=org.freedesktop.login1 \
      /org/freedesktop/login1 org.freedesktop.login1.Manager.ListInhibitors >/dev/null 2>&1 && { ways+=(complete-logind); break; }
    sleep 0.2
  done
fi
stop_bus() {
  [ -n "$mockpid" ] && kill "$mockpid" 2>/dev/null && wait "$mockpid" 2>/dev/null
  [ -n "$buspid" ] && kill "$buspid" 2>/dev/null && wait "$buspid" 2>/dev/null
}
trap 'stop_bus; cleanup' EXIT

for way in "${ways[@]}"; do
  results=()
  for _ in $(seq "$runs"); do results+=("$(one "$way")"); done
  [ -n "${KVX_BENCH_RAW:-}" ] && echo "$way: ${results[*]}" >&2
  printf '%s\n' "${results[@]}" | awk -v way="$way" '
    BEGIN { n = 0 }
    NF == 2 && $1 ~ /^-?[0-9]+$/ { gone[n] = $1; ended[n] = $2; n++; next } { bad++ }
    function sort(a, k,   i, j, t) { for (i = 1; i < k; i++) for (j = i; j > 0 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    END {
      if (n == 0) { printf "%-18s no run ended (%d)\n", way, bad; exit }
      sort(gone, n); sort(ended, n)
      printf "%-18s click to window gone: median %d ms (min %d, max %d); click to process ended: median %d ms (min %d, max %d); %d runs%s\n",
             way, gone[int(n / 2)], gone[0], gone[n - 1], ended[int(n / 2)], ended[0], ended[n - 1], n, bad ? ", " bad " without a result" : ""
    }'
done

#!/usr/bin/env bash
# The window against the command line, same file and options, alternated: each pair runs
# kvx-update --emulate=OPTIONS, then the window with the same emulator on a virtual display
# (Xvfb under openbox, clicked through with xdotool): its idle cost on the language screen,
# then its update. kvx_bench_update --watch reads each program's threads from outside when its
# update worker appears and when it has gone; --idle over a fixed time. Each pair ends with the
# window's update above its idle baseline on the language screen: our threads' CPU and the
# message thread's wake-ups, the toolkit's own frame clock (which runs idle or not) taken out.
#
#   Benchmarks/window-vs-cli.sh [BUILD_DIR] [PAIRS] [CPUS]
#
# KVX_BENCH: the watching kvx_bench_update, when the programs come from a build without one.
# BUILD_DIR default build; PAIRS default 3; CPUS (for taskset, e.g. 6,7) pins both programs to
# the same cores, the watcher and the display to the others; empty: no pinning.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/xvfb.sh"
source "$here/scripts/instance-places.sh"
# Another window of the same user on this machine must not take the benchmark's starts.
own_instance_namespace "$0" "$@"
build="$(cd "${1:-$here/build}" && pwd)"; pairs="${2:-3}"; cpus="${3:-}"
options="latency=1,busy=0"
bench="${KVX_BENCH:-$build/bin/kvx_bench_update}"   # the watcher; any build's will do
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
pin=(); [ -n "$cpus" ] && pin=(taskset -c "$cpus")

work="$(mktemp -d /tmp/kvx-window-vs-cli.XXXXXX)"
own_instance_places "$work"
export XDG_RUNTIME_DIR="$work/runtime"; mkdir -m 0700 "$XDG_RUNTIME_DIR"
export XDG_STATE_HOME="$work/state"   # the runs' history stays with the benchmark
xpid=""; wmpid=""; apppid=""
cleanup() {
  [ -n "$apppid" ] && kill "$apppid" 2>/dev/null && wait "$apppid" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb 91 189 1024x768x24 "$work/xvfb.log" || { echo "Xvfb did not start" >&2; exit 1; }
xpid=$xvfb_pid; export DISPLAY="$xvfb_display"
HOME="$work" openbox --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
wmpid=$!
for _ in $(seq 300); do [ -e "$work/openbox-ready" ] && break; sleep 0.1; done

# The update file: 256 KiB in seven flagged images, the window's copy next to it.
mkdir -p "$work/app"
args=()
for cpu in 1 2 3 4 5 6 7; do
  head -c $((262144 / 7)) /dev/urandom >"$work/cpu$cpu.bin"
  args+=(--image "$cpu=$work/cpu$cpu.bin")
done
"$build/bin/kvx-upd" pack -o "$work/app/KVX-520_UP.upd" --system-version 215 "${args[@]}" >/dev/null || exit 1
cp "$build/bin/kvx-updater" "$work/app/kvx-updater"

window_id() {
  for _ in $(seq 300); do
    local w; w=$(xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | head -n 1)
    if [ -n "$w" ] && xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; then echo "$w"; return 0; fi
    sleep 0.1
  done
  return 1
}
# "ours … X % of a core; message thread Y %, Z wake-ups/s" from a line of the watcher's
ours_of() { sed -n 's/.*ours (all but the emulator.s clock) \([0-9.]*\) % of a core.*/\1/p' <<<"$1"; }
wakeups_of() { sed -n 's/.*message thread [0-9.]* %, \([0-9]*\) wake-ups\/s.*/\1/p' <<<"$1"; }

click() { # window x y
  xdotool mousemove --window "$1" "$2" "$3"; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
}

for pair in $(seq "$pairs"); do
  "${pin[@]}" "$build/bin/kvx-update" --emulate="$options" --file "$work/app/KVX-520_UP.upd" -q &
  apppid=$!
  "$bench" --watch "$apppid" "pair $pair: kvx-update"
  wait "$apppid"; echo "pair $pair: kvx-update exit $?"; apppid=""

  LANGUAGE=en LC_ALL=C "${pin[@]}" "$work/app/kvx-updater" --emulate="$options" >"$work/app.log" 2>&1 &
  apppid=$!
  wid=$(window_id) || { echo "no window appeared" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 1
  xdotool mousemove --window "$wid" 10 10   # the pointer rests on the window, as a person's would
  idle=$("$bench" --idle "$apppid" 5 "pair $pair: window idle on the language screen"); echo "$idle"
  click "$wid" 356 146; sleep 1              # OK: the connected screen
  "$bench" --watch "$apppid" "pair $pair: window" >"$work/watch.txt" &
  watcher=$!
  sleep 0.2
  click "$wid" 356 146                       # Start
  wait "$watcher"
  cat "$work/watch.txt"
  update=$(grep ' cpu over ' "$work/watch.txt")
  if [ -n "$(ours_of "$update")" ] && [ -n "$(ours_of "$idle")" ]; then
    awk -v p="$pair" -v uc="$(ours_of "$update")" -v ic="$(ours_of "$idle")" \
        -v uw="$(wakeups_of "$update")" -v iw="$(wakeups_of "$idle")" 'BEGIN {
      printf "pair %s: window above its idle baseline: our threads %.2f %% of a core (goal <= 2.5); message thread %d wake-ups/s (%d raw, %d idle)\n",
             p, uc - ic, uw - iw, uw, iw }'
  fi
  sleep 1
  "$bench" --idle "$apppid" 3 "pair $pair: window idle on the complete screen"
  click "$wid" 356 146                       # OK: quits
  for _ in $(seq 100); do kill -0 "$apppid" 2>/dev/null || break; sleep 0.1; done
  kill "$apppid" 2>/dev/null; wait "$apppid" 2>/dev/null; apppid=""
done

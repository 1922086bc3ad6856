#!/usr/bin/env bash
# kvx-update's sleep and shutdown lock against a mock logind: python3-dbusmock's logind template
# on a private bus that the updater takes for the system bus (DBUS_SYSTEM_BUS_ADDRESS). For a
# complete and for a failed update the lock is asked for once, with the updater's what, who, why
# and mode, it is held while the images go over, and its descriptor is closed when the update
# ends. Without a bus, and with a bus but no logind, one trace line says so and the update
# completes.
#
# The same for the session-end hold, against mocks of the desktop's services
# (Tests/dbusmock/desktop_inhibitors.py) on
# the same private bus taken for the session bus: the desktop portal's Inhibit with the logout
# flag, else GNOME's session manager, else KDE's policy agent; held while the images go over,
# released once when the update ends; no session bus, or none of the services: one trace line.
#
#   scripts/inhibit-test.sh KVX-UPDATE
#
# Exit status 0 passed, 1 failed, 77 skipped (dbus-daemon, dbus-send or dbusmock missing).
set -uo pipefail

prog="${1:-}"
[ -x "$prog" ] || { echo "usage: $0 KVX-UPDATE" >&2; exit 64; }
# Debian's python, which has python3-dbusmock, whatever python3 comes first on the PATH.
py=/usr/bin/python3
for tool in dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
"$py" -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is not installed"; exit 77; }

work="$(mktemp -d /tmp/kvx-inhibit-test.XXXXXX)"
# The programs' update history goes to the test's folder, never to the history of whoever runs it.
export XDG_STATE_HOME="$work/state"
buspid=""; mockpid=""
cleanup() {
  for p in ${session_mockpids:-}; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "$mockpid" ] && kill "$mockpid" 2>/dev/null && wait "$mockpid" 2>/dev/null
  [ -n "$buspid" ] && kill "$buspid" 2>/dev/null && wait "$buspid" 2>/dev/null
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false after SECONDS.
until_true() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# before_start NAME TEXT WHAT: TEXT stands in NAME's trace before the start command went out.
before_start() {
  local at started
  at=$(grep -n "$2" "$work/$1.trace" | head -n 1 | cut -d: -f1)
  started=$(grep -n "send HID_UPDATE_COM_START" "$work/$1.trace" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] && [ -n "$started" ] && [ "$at" -lt "$started" ] && ok "$1: $3 before the start command" \
    || fail "$1: $3 at trace line ${at:-none}, start command at ${started:-none}"
}

inhibitors() {
  dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.ListInhibitors 2>/dev/null
}
ours_held() { inhibitors | grep -q '"KVX-520 updater"'; }
ours_gone() { inhibitors >/dev/null && ! ours_held; }
said() { grep -q "$2" "$1" 2>/dev/null; }

# ---------------------------------------------------------------------------
# No system bus at all: one trace line, and the update completes.
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-such-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" \
  "$prog" --emulate --timeout-scale 0.05 --trace "$work/nobus.trace" >"$work/nobus.out" 2>&1
rc=$?
[ "$rc" = 0 ] && ok "no system bus: the update completes" || fail "no system bus: exit $rc: $(tail -n 3 "$work/nobus.out")"
[ "$(grep -c "no sleep and shutdown lock" "$work/nobus.trace")" = 1 ] && ok "no system bus: one trace line says so" \
  || fail "no system bus: trace has $(grep -c "no sleep and shutdown lock" "$work/nobus.trace") lines about the lock"
[ "$(grep -c "no session-end hold: no session bus" "$work/nobus.trace")" = 1 ] && ok "no session bus: one trace line says so" \
  || fail "no session bus: $(grep "session" "$work/nobus.trace")"

# The private bus; the session configuration lets anyone own any name, as logind does on the
# system bus.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" --print-address=1 >"$work/address" 2>"$work/bus.log" &
buspid=$!
until_true 20 test -s "$work/address" || { fail "the private bus did not start: $(cat "$work/bus.log")"; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$work/address")"
export DBUS_SESSION_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS"

# A bus without logind: the same.
"$prog" --emulate --timeout-scale 0.05 --trace "$work/nologind.trace" >"$work/nologind.out" 2>&1
rc=$?
[ "$rc" = 0 ] && ok "no logind: the update completes" || fail "no logind: exit $rc"
grep -q "no sleep and shutdown lock: logind did not give one" "$work/nologind.trace" && ok "no logind: one trace line says so" \
  || fail "no logind: $(grep "lock" "$work/nologind.trace")"
[ "$(grep -c "no session-end hold: no desktop service gave one" "$work/nologind.trace")" = 1 ] \
  && ok "no desktop service: one trace line says so" || fail "no desktop service: $(grep "session" "$work/nologind.trace")"

"$py" -m dbusmock --system --template logind -l "$work/mock.log" >"$work/mock.out" 2>&1 &
mockpid=$!
until_true 30 inhibitors >/dev/null || { fail "the mock logind did not come up: $(cat "$work/mock.out")"; exit 1; }

# run_case NAME EMULATOR-OPTIONS EXIT-STATUS
run_case() {
  local name=$1 emulate=$2 want=$3
  local before; before=$(grep -c ' Inhibit ' "$work/mock.log" 2>/dev/null)
  "$prog" --emulate="$emulate" --timeout-scale 0.05 --trace "$work/$name.trace" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  if [ "$want" = 0 ]; then
    # The images are going over: the lock is held.
    if until_true 60 said "$work/$name.out" "progress "; then
      ours_held && ok "$name: the lock is held while the images go over" || fail "$name: no lock held during the transfer: $(inhibitors)"
    else fail "$name: the update never showed progress"; fi
  fi
  wait "$pid"; local rc=$?
  [ "$rc" = "$want" ] && ok "$name: exit status $rc" || fail "$name: exit status $rc, expected $want: $(tail -n 3 "$work/$name.err")"
  local calls; calls=$(grep ' Inhibit ' "$work/mock.log" | tail -n +"$((before + 1))")
  [ "$(grep -c . <<<"$calls")" = 1 ] && ok "$name: the lock was asked for once" || fail "$name: Inhibit calls: $calls"
  grep -qF '"sleep:shutdown:idle" "KVX-520 updater" "Updating the controller'"'"'s firmware" "block"' <<<"$calls" \
    && ok "$name: with what, who, why and mode" || fail "$name: asked with $calls"
  until_true 20 ours_gone && ok "$name: its descriptor closed when the update ended" || fail "$name: the lock outlived the update: $(inhibitors)"
  grep -q "sleep and shutdown lock taken" "$work/$name.trace" && grep -q "sleep and shutdown lock released" "$work/$name.trace" \
    && ok "$name: the trace tells both" || fail "$name: trace: $(grep "lock" "$work/$name.trace")"
  # Taken for the transfer: before the start command went out.
  before_start "$name" "sleep and shutdown lock taken" "lock taken"
}

run_case complete "latency=2" 0
run_case failed "latency=1,fault=data@200:code=FA,busy=0" 1

# ---------------------------------------------------------------------------
# The session-end hold. session_case NAME EMULATOR-OPTIONS EXIT-STATUS HOLDER ASKED RELEASED SERVICE[:PARAMETERS]...
# ASKED and RELEASED are the calls the mock logs for taking and for releasing the hold; SERVICE
# is one of the mock's (portal, gnome, kde).
mocks="$(cd "$(dirname "${BASH_SOURCE[0]}")/../Tests/dbusmock" && pwd)/desktop_inhibitors.py"
session_mockpids=""
stop_session_mocks() {
  for p in $session_mockpids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  session_mockpids=""
}
session_case() {
  local name=$1 emulate=$2 want=$3 holder=$4 asked=$5 released=$6; shift 6
  : >"$work/$name.mock.log"
  for mock in "$@"; do
    local kind=${mock%%:*} parameters="{}" service
    [ "$kind" != "$mock" ] && parameters=${mock#*:}
    service=$(KVX_MOCK_SERVICE=$kind "$py" -c 'import runpy, sys; print(runpy.run_path(sys.argv[1])["BUS_NAME"])' "$mocks")
    KVX_MOCK_SERVICE=$kind "$py" -m dbusmock --template "$mocks" -p "$parameters" -l "$work/$name.$kind.log" \
      >"$work/$name.$kind.out" 2>&1 &
    session_mockpids="$session_mockpids $!"
    until_true 30 dbus-send --session --print-reply --dest="$service" / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 \
      || fail "$name: the mock $kind did not come up: $(cat "$work/$name.$kind.out")"
  done
  mocklog() { cat "$work/$name".*.log 2>/dev/null; }
  "$prog" --emulate="$emulate" --timeout-scale 0.05 --trace "$work/$name.trace" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  if until_true 60 said "$work/$name.out" "progress "; then
    mocklog | grep -qF "$asked" && ! mocklog | grep -qF "$released" && ok "$name: held while the images go over" \
      || fail "$name: not held during the transfer: $(mocklog)"
  else fail "$name: the update never showed progress"; fi
  wait "$pid"; local rc=$?
  [ "$rc" = "$want" ] && ok "$name: exit status $rc" || fail "$name: exit status $rc, expected $want: $(tail -n 3 "$work/$name.err")"
  [ "$(mocklog | grep -cF "$asked")" = 1 ] && [ "$(mocklog | grep -cF "$released")" = 1 ] \
    && ok "$name: asked once ($asked), released once ($released)" || fail "$name: the mocks saw: $(mocklog)"
  grep -q "session end held off ($holder, logout)" "$work/$name.trace" && grep -q "session-end hold released$" "$work/$name.trace" \
    && ok "$name: the trace names $holder and the release" || fail "$name: trace: $(grep "session" "$work/$name.trace")"
  before_start "$name" "session end held off" "held"
  stop_session_mocks
}
why="Updating the controller's firmware"
session_case portal "latency=2" 0 "desktop portal" "Inhibit \"\" 1 {\"reason\": \"$why\"}" "Close" portal
session_case portal-failed "latency=1,fault=data@200:code=FA,busy=0" 1 "desktop portal" "Inhibit \"\" 1" "Close" portal
session_case gnome "latency=2" 0 "GNOME session manager" "Inhibit \"kvx-updater\" 0 \"$why\" 1" "Uninhibit 4242" gnome
session_case portal-refuses-gnome-holds "latency=2" 0 "GNOME session manager" "Inhibit \"kvx-updater\" 0" "Uninhibit 4242" \
  'portal:{"refuse": true}' gnome
session_case kde "latency=2" 0 "KDE power management" "AddInhibition 1 \"KVX-520 updater\" \"$why\"" "ReleaseInhibition 77" kde

if [ "$failures" -gt 0 ]; then echo "inhibit: $failures check(s) failed (KEEP=1 keeps $work)"; exit 1; fi
echo "inhibit: passed"

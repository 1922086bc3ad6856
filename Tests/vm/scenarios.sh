# The scenarios of the kernel-path test, run inside the guest by init.sh, one shell each.
# Every scenario is a function sc_NAME that ends with pass or fail; the first verdict counts.
# kvx-update runs with the real hidapi/udev backend throughout; the controller is kvx-gadget on a
# dummy_hcd port, so everything between them is the kernel's: usbcore, usbhid, hidraw, udev.

KVX_ALL_SCENARIOS="enumerate gadgeterrors framing present late normal interim updatemode unplug replug two rival access gui"
KVX_SCENARIO_LIMIT=150

# Time limits of the updater are scaled down so that the 10 s probe and the 10 s poll limit do not
# dominate the run; the bound checks below use the same factor.
SCALE=0.2
UPD=/kvx/bin/KVX-520_UP.upd
VID=$(sed -n 's/.*kvx\.vid=\([^ ]*\).*/\1/p' /proc/cmdline)
PID=$(sed -n 's/.*kvx\.pid=\([^ ]*\).*/\1/p' /proc/cmdline)
VID=${VID:-0x1209}
PID=${PID:-0x0001}
SC=/tmp/scenario

pass() { [ -s "$KVX_VERDICT" ] || echo "PASS $*" >"$KVX_VERDICT"; echo "verdict: PASS $*"; }
fail() { [ -s "$KVX_VERDICT" ] || echo "FAIL $*" >"$KVX_VERDICT"; echo "verdict: FAIL $*"; }
skip() { [ -s "$KVX_VERDICT" ] || echo "SKIP $*" >"$KVX_VERDICT"; echo "verdict: SKIP $*"; }

now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

# HID_ID as the kernel writes it: bus:vendor:product, eight hex digits each, upper case.
hid_id() { printf '0003:%08X:%08X' "$VID" "$PID"; }

# The hidraw nodes of our controllers, one a line, in hidraw order.
our_hidraw() {
  local d
  for d in /sys/class/hidraw/hidraw*; do
    [ -e "$d/device/uevent" ] || continue
    grep -q "^HID_ID=$(hid_id)$" "$d/device/uevent" && echo "/dev/$(basename "$d")"
  done
}

# wait_hidraw COUNT SECONDS: until COUNT of our nodes exist and udev has handled them.
wait_hidraw() {
  local want=$1 limit=$(( $2 * 10 )) i=0
  while [ "$(our_hidraw | grep -c .)" -ne "$want" ]; do
    i=$((i + 1)); [ $i -le $limit ] || return 1
    sleep 0.1
  done
  udevadm settle --timeout=10
}

# gadget_start TAG UDC OPTIONS: kvx-gadget in the background, its messages in $SC/gadget-TAG.log.
gadget_start() {
  local tag=$1 udc=$2 opts=$3
  kvx-gadget --udc "$udc" --name "kvx-$tag" $opts >"$SC/gadget-$tag.log" 2>&1 &
  echo "$! $tag" >>"$SC/gadgets"
  # Ready when it says it runs (or has failed).
  local i=0
  while ! grep -q 'running as\|cannot' "$SC/gadget-$tag.log" 2>/dev/null; do
    i=$((i + 1)); [ $i -le 100 ] || break
    sleep 0.1
  done
  echo "gadget $tag on $udc [$opts]: $(head -n 3 "$SC/gadget-$tag.log" | tr '\n' ' ')"
  grep -q 'running as' "$SC/gadget-$tag.log"
}

# gadget_stop TAG: stops it and prints its summary line.
gadget_stop() {
  local pid
  pid=$(awk -v t="$1" '$2 == t { print $1 }' "$SC/gadgets" 2>/dev/null)
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  local i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1)); [ $i -le 50 ] || { kill -KILL "$pid"; break; }
    sleep 0.1
  done
  # Its status is known only to the shell that started it (127 elsewhere: nothing to judge).
  wait "$pid" 2>/dev/null
  local rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 127 ]; then
    echo "kvx-gadget $1 ended with status $rc" >>"$SC/gadget-failures"
  fi
  if grep -q 'Sanitizer\|runtime error' "$SC/gadget-$1.log"; then
    echo "kvx-gadget $1: sanitizer finding, see its log" >>"$SC/gadget-failures"
  fi
  awk -v t="$1" '$2 != t' "$SC/gadgets" >"$SC/gadgets.new"; mv "$SC/gadgets.new" "$SC/gadgets"
  cat "$SC/gadget-$1.log"
}

# gadget_summary TAG KEY: a number from the gadget's summary line, e.g. mode or data.
gadget_summary() {
  sed -n "s/.*requests .*[ ]$2=\([0-9]*\).*/\1/p; s/.*requests $2=\([0-9]*\).*/\1/p" "$SC/gadget-$1.log" | head -n 1
}

# Between scenarios (called by init.sh): no gadget, no updater, no node left.
scenario_cleanup() {
  local pid tag
  if [ -f "$SC/gadgets" ]; then
    while read -r pid tag; do gadget_stop "$tag" >/dev/null; done <"$SC/gadgets"
    rm -f "$SC/gadgets"
  fi
  killall -q kvx-update kvx-gadget 2>/dev/null
  for g in /sys/kernel/config/usb_gadget/kvx-*; do
    [ -d "$g" ] || continue
    echo "" >"$g/UDC" 2>/dev/null
    rm -f "$g"/configs/c.1/hid.kvx
    rmdir "$g"/configs/c.1/strings/0x409 "$g"/configs/c.1 "$g"/functions/hid.kvx "$g"/strings/0x409 "$g" 2>/dev/null
  done
  wait_hidraw 0 10 || echo "cleanup: hidraw nodes left: $(our_hidraw | tr '\n' ' ')"
}

# updater LOG ARGS...: kvx-update with a time limit; sets RC and ELAPSED_MS.
updater() {
  local log=$1; shift
  local t0; t0=$(now_ms)
  timeout 90 kvx-update "$@" >"$log" 2>"$log.err"
  RC=$?
  ELAPSED_MS=$(( $(now_ms) - t0 ))
  echo "kvx-update $* -> exit $RC after ${ELAPSED_MS} ms"
  sed 's/^/  out: /' "$log"; sed 's/^/  err: /' "$log.err" | tail -n 20
}

# The version kvx-update --info --json reports for the controller (decimal, e.g. 215).
info_version() {
  sed -n 's/.*"currentVersion"[^0-9-]*\(-\{0,1\}[0-9]*\).*/\1/p' "$1" | head -n 1
}

# ---------------------------------------------------------------------------
# The kernel enumerates the gadget as a USB HID device with the controller's identity, usbhid
# binds it, hidraw makes a node, and udev announces it.
sc_enumerate() {
  udevadm monitor --udev --subsystem-match=hidraw >"$SC/monitor.log" 2>&1 &
  local mon=$!
  # It prints its header once it listens; an event before that would be missed.
  local i=0
  while ! grep -q 'UDEV' "$SC/monitor.log" 2>/dev/null; do i=$((i + 1)); [ $i -le 100 ] || break; sleep 0.1; done
  gadget_start a dummy_udc.0 "version=0215" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { kill $mon; fail "no hidraw node for $(hid_id)"; return; }
  sleep 0.3
  kill $mon
  local node; node=$(our_hidraw | head -n 1)
  local sys=/sys/class/hidraw/$(basename "$node")/device
  local usbdev; usbdev=$(readlink -f "$sys/../..")
  echo "node $node, hid $(readlink -f "$sys"), usb $usbdev"
  cat "$SC/monitor.log"
  [ -c "$node" ] || { fail "$node is not a character device"; return; }
  [ "$(cat "$usbdev/bcdDevice")" = 0215 ] || { fail "bcdDevice $(cat "$usbdev/bcdDevice"), expected 0215"; return; }
  [ "$(basename "$(readlink -f "$sys/../driver")")" = usbhid ] || { fail "interface not bound to usbhid"; return; }
  # The report descriptor as the host read it over the bus: vendor page, 64 in, 64 out, no IDs.
  local desc; desc=$(od -An -tx1 -v "$sys/report_descriptor" | tr -d ' \n')
  [ "$desc" = "0600ff0901a101150026ff007508954009018102954009019102c0" ] || { fail "host sees report descriptor $desc"; return; }
  grep -q "add.*hidraw" "$SC/monitor.log" || { fail "udev announced no hidraw add event"; return; }
  local ident; ident="$(cat "$usbdev/idVendor"):$(cat "$usbdev/idProduct") release $(cat "$usbdev/bcdDevice")"
  gadget_stop a
  wait_hidraw 0 10 || { fail "the node stayed after the gadget left"; return; }
  pass "USB $ident, usbhid, $node, udev add event, node gone after unplug"
}

# kvx-gadget's own failures: a UDC that does not exist and a UDC already taken each end with
# exit 1 and a message, and leave no gadget directory behind; the running gadget is unharmed.
sc_gadgeterrors() {
  local out rc
  out=$(kvx-gadget --udc no_such_udc --name kvx-bad 2>&1); rc=$?
  echo "no such UDC: exit $rc: $out"
  [ "$rc" -eq 1 ] || { fail "binding to a missing UDC exited $rc, expected 1"; return; }
  [ ! -e /sys/kernel/config/usb_gadget/kvx-bad ] || { fail "the failed gadget's directory was left behind"; return; }
  gadget_start a dummy_udc.0 "version=0215" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  out=$(kvx-gadget --udc dummy_udc.0 --name kvx-second 2>&1); rc=$?
  echo "UDC taken: exit $rc: $out"
  [ "$rc" -eq 1 ] || { fail "binding to a UDC in use exited $rc, expected 1"; return; }
  [ ! -e /sys/kernel/config/usb_gadget/kvx-second ] || { fail "the refused gadget's directory was left behind"; return; }
  out=$(kvx-gadget --name kvx-a 2>&1); rc=$?
  [ "$rc" -eq 1 ] || { fail "a second gadget of the same name exited $rc, expected 1"; return; }
  [ "$(our_hidraw | grep -c .)" -eq 1 ] || { fail "the running gadget's node went away"; return; }
  pass "missing UDC, UDC in use and name in use: exit 1 with a message, nothing left behind"
}

# Report framing through hidraw, without the updater: a device without report IDs takes a write
# of 65 bytes whose first byte is report ID 0 as one 64-byte output report, and its 64-byte input
# reports are read back without an ID byte. A poll request to a controller in update mode must
# come back as the busy answer 0xF7.
sc_framing() {
  gadget_start a dummy_udc.0 "mode=update" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  local node; node=$(our_hidraw | head -n 1)
  { printf '\000\362'; head -c 63 /dev/zero; } >"$SC/poll.bin"
  # hidraw queues input reports for each open reader from its open on: open before asking.
  exec 3<"$node"
  dd if="$SC/poll.bin" of="$node" bs=65 count=1 2>"$SC/write.err" || { cat "$SC/write.err"; fail "the 65-byte framed write failed"; return; }
  timeout 5 dd of="$SC/answer.bin" bs=64 count=1 <&3 2>/dev/null
  exec 3<&-
  local size; size=$(stat -c %s "$SC/answer.bin" 2>/dev/null || echo 0)
  local code; code=$(od -An -tx1 -N1 "$SC/answer.bin" 2>/dev/null | tr -d ' ')
  gadget_stop a
  [ "$size" = 64 ] || { fail "read $size bytes, expected one 64-byte input report"; return; }
  [ "$code" = f7 ] || { fail "answer code 0x$code, expected 0xf7"; return; }
  [ "$(gadget_summary a poll)" = 1 ] || { fail "the controller did not count exactly one poll"; return; }
  [ "$(sed -n 's/.* short=\([0-9]*\).*/\1/p' "$SC/gadget-a.log")" = 0 ] || { fail "the request arrived shorter than 64 bytes"; return; }
  pass "65-byte write with report ID 0 arrived as one poll request; 64-byte answer 0xf7"
}

# Nothing attached: the updater says so; then the controller is there at start and its version
# comes from the USB release number through hidraw and udev.
sc_present() {
  updater "$SC/none.out" --info --json
  [ "$RC" -eq 3 ] || { fail "with no controller kvx-update --info exited $RC, expected 3 (not connected)"; return; }
  gadget_start a dummy_udc.0 "version=0215" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  updater "$SC/info.out" --info --json
  [ "$RC" -eq 0 ] || { fail "kvx-update --info exited $RC with the controller present"; return; }
  local v; v=$(info_version "$SC/info.out")
  [ "$v" = 215 ] || { fail "current version '$v', expected 215 from release 0x0215"; return; }
  # All four digits count: 0x1234 is 1234. (configfs takes only BCD release numbers, so a digit
  # above 9 cannot be presented through a gadget.)
  gadget_stop a
  wait_hidraw 0 10 || { fail "the first controller's node stayed"; return; }
  gadget_start b dummy_udc.0 "version=1234" || { fail "kvx-gadget did not start again"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node for the second controller"; return; }
  updater "$SC/info2.out" --info --json
  local v2; v2=$(info_version "$SC/info2.out")
  [ "$RC" -eq 0 ] && [ "$v2" = 1234 ] || { fail "release 0x1234 gave version '$v2' (exit $RC), expected 1234"; return; }
  pass "absent: exit 3; bcdDevice 0x0215 read as version $v, 0x1234 as $v2"
}

# The controller arrives while the updater waits for it: the udev event comes before the node is
# usable, and the whole update must still go through.
sc_late() {
  local t0; t0=$(now_ms)
  ( updater "$SC/late.out" --wait 30 --timeout-scale "$SCALE"; echo "$RC $ELAPSED_MS" >"$SC/late.rc" ) >"$SC/late-bg.log" 2>&1 &
  local bg=$!
  sleep 2
  kill -0 $bg 2>/dev/null || { cat "$SC/late-bg.log"; fail "kvx-update --wait ended before the controller came"; return; }
  gadget_start a dummy_udc.0 "version=0101,dump=$SC/dump-late" || { fail "kvx-gadget did not start"; return; }
  local arrived; arrived=$(now_ms)
  wait $bg
  cat "$SC/late-bg.log"
  local rc; rc=$(cut -d' ' -f1 "$SC/late.rc")
  gadget_stop a
  [ "$rc" -eq 0 ] || { fail "late arrival: kvx-update exited $rc, expected 0"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-late" || { fail "the images written differ from the file"; return; }
  pass "updater waited $(( arrived - t0 )) ms, found the controller when it arrived, updated it byte for byte"
}

# update_run TAG OPTIONS: a full update of a controller with these options; checks the exit status,
# then the images against the file and the version read back after the restart. Leaves the
# gadget's summary in its log.
update_run() {
  local tag=$1 opts=$2
  gadget_start "$tag" dummy_udc.0 "$opts,dump=$SC/dump-$tag" || { fail "kvx-gadget did not start"; return 1; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return 1; }
  updater "$SC/$tag.out" --timeout-scale "$SCALE" --wire-log "$SC/$tag.wire"
  gadget_stop "$tag"
  if [ "$RC" -ne 0 ]; then
    echo "last reports on the wire:"; tail -n 24 "$SC/$tag.wire"
    fail "kvx-update exited $RC, expected 0 (complete)"; return 1
  fi
  kvx-vm-dumpcheck "$UPD" "$SC/dump-$tag" || { fail "the images written differ from the file"; return 1; }
  # The gadget restarted after the update and came back through the kernel with the new release.
  grep -q "The controller came back at 2.15" "$SC/$tag.out" || { fail "kvx-update did not read the controller back at 2.15"; return 1; }
  # Figures for the verdict line: stop-and-wait requests and the time of one round trip.
  local requests; requests=$(sed -n 's/.*reports in=\([0-9]*\).*/\1/p' "$SC/gadget-$tag.log" | head -n 1)
  local short; short=$(sed -n 's/.* short=\([0-9]*\).*/\1/p' "$SC/gadget-$tag.log" | head -n 1)
  [ "${short:-x}" = 0 ] || { fail "${short:-?} requests reached the controller shorter than 64 bytes"; return 1; }
  FIGURES="${requests:-?} requests, $(awk -v t="$ELAPSED_MS" -v n="${requests:-0}" 'BEGIN { if (n > 0) printf "%.2f", t / n; else printf "?" }') ms per request over the whole run"
}

# Normal firmware: it sends reports by itself, so the updater asks it to change mode; the first
# request is refused, the second accepted.
sc_normal() {
  update_run normal "refuse=1" || return
  local modes; modes=$(gadget_summary normal mode)
  # Status reports that come between a request and its answer cost the updater an attempt each,
  # so more than two requests are fine; fewer means the refusal was not retried.
  [ "${modes:-0}" -ge 2 ] || { fail "the controller saw ${modes:-no} mode changes, expected at least 2 (one refused, one accepted)"; return; }
  pass "$modes mode change requests (the first refused), complete in ${ELAPSED_MS} ms ($FIGURES), images equal"
}

# Every data command answered with an interim 0xF7 and, right behind it, the final answer, as
# fast as the bus carries them: the worker must neither lose step nor take one answer twice.
sc_interim() {
  update_run interim "mode=update,interim=1" || return
  pass "interim answers followed, complete in ${ELAPSED_MS} ms ($FIGURES), images equal"
}

# Already in update mode: silent until asked, so no mode change is sent.
sc_updatemode() {
  update_run updatemode "mode=update" || return
  local modes; modes=$(gadget_summary updatemode mode)
  [ "$modes" = 0 ] || { fail "the controller saw $modes mode changes, expected none"; return; }
  pass "no mode change sent, complete in ${ELAPSED_MS} ms ($FIGURES), images equal"
}

# Pulled out in the middle of the data transfer: the update fails, within the completion poll's
# (scaled) 10 s limit of the removal, and nothing hangs.
sc_unplug() {
  gadget_start a dummy_udc.0 "fault=data@300:unplug" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  local node; node=$(our_hidraw | head -n 1)
  ( while [ -e "$node" ]; do sleep 0.05; done; now_ms >"$SC/gone" ) &
  updater "$SC/unplug.out" --timeout-scale "$SCALE"
  local end; end=$(now_ms)
  sleep 0.2
  [ -s "$SC/gone" ] || { fail "the node did not go away"; return; }
  local after=$(( end - $(cat "$SC/gone") ))
  local bound; bound=$(awk -v s="$SCALE" 'BEGIN { printf "%d\n", 10000 * s + 3000 }')
  gadget_stop a
  [ "$RC" -eq 1 ] || { fail "kvx-update exited $RC, expected 1 (failed)"; return; }
  [ "$(gadget_summary a data)" -ge 300 ] || { fail "the unplug did not come during the data transfer"; return; }
  [ "$after" -le "$bound" ] || { fail "the update failed $after ms after the removal, bound $bound ms"; return; }
  pass "failed (exit 1) $after ms after the removal (bound $bound ms)"
}

# Pulled out mid-transfer and plugged back at once, coming back in its update mode: the run fails
# (a removal and an arrival during an update only wake the worker), nothing hangs, and a second
# run finds the returned controller through its new hidraw node and completes.
sc_replug() {
  gadget_start a dummy_udc.0 "fault=data@300:replug,dump=$SC/dump-replug" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  local before; before=$(our_hidraw | head -n 1)
  updater "$SC/replug1.out" --timeout-scale "$SCALE" --wire-log "$SC/replug1.wire"
  [ "$RC" -eq 1 ] || { fail "the interrupted run exited $RC, expected 1 (failed)"; return; }
  wait_hidraw 1 15 || { fail "the controller did not come back"; return; }
  local after; after=$(our_hidraw | head -n 1)
  rm -rf "$SC/dump-replug"
  updater "$SC/replug2.out" --timeout-scale "$SCALE"
  local rc=$RC
  gadget_stop a
  [ "$rc" -eq 0 ] || { fail "the run after the replug exited $rc, expected 0"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-replug" || { fail "the images written after the replug differ from the file"; return; }
  pass "interrupted run failed cleanly; the controller came back ($before, then $after) and the next run completed, images equal"
}

# Two controllers: --info reads the one at the lower USB location, even though it arrived second
# and so has the higher hidraw number; an update without --device writes neither (exit 5), and
# one with --device naming a's node updates only a.
sc_two() {
  gadget_start b dummy_udc.1 "version=0202,dump=$SC/dump-b" || { fail "kvx-gadget b did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node for b"; return; }
  local first; first=$(our_hidraw | head -n 1)
  gadget_start a dummy_udc.0 "version=0101,dump=$SC/dump-a" || { fail "kvx-gadget a did not start"; return; }
  wait_hidraw 2 15 || { fail "no second hidraw node"; return; }
  local second; second=$(our_hidraw | grep -v -x "$first" | head -n 1)
  echo "b (dummy_hcd.1) is $first, a is $second; nodes: $(our_hidraw | tr '\n' ' ')"
  updater "$SC/two-info.out" --info --json
  local v; v=$(info_version "$SC/two-info.out")
  [ "$v" = 101 ] || { fail "version '$v' reported, expected 101 of the controller on the lower location"; return; }
  updater "$SC/two-none.out" --timeout-scale "$SCALE" --json
  local rc_none=$RC
  updater "$SC/two.out" --timeout-scale "$SCALE" --device "$second"
  local rc=$RC
  gadget_stop a; gadget_stop b
  [ "$rc_none" -eq 5 ] || { fail "without --device kvx-update exited $rc_none, expected 5 (several controllers)"; return; }
  grep -q '"result": "several-controllers"' "$SC/two-none.out" || { fail "without --device the result was not several-controllers"; return; }
  [ "$rc" -eq 0 ] || { fail "kvx-update --device $second exited $rc"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-a" || { fail "the chosen controller did not get the images"; return; }
  [ ! -e "$SC/dump-b" ] || { fail "the other controller was written to"; return; }
  pass "--info read dummy_hcd.0's controller (version $v) over the earlier $first; no --device: exit 5, nothing written; --device $second updated only it"
}

# Two updaters started at once against one controller: the node's advisory lock lets one of them
# drive it; the other leaves it alone and says why (exit 3). The controller sees one update.
sc_rival() {
  gadget_start a dummy_udc.0 "version=0101,dump=$SC/dump-rival" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  ( updater "$SC/rival1.out" --timeout-scale "$SCALE"; echo "$RC" >"$SC/rival1.rc" ) >"$SC/rival1-bg.log" 2>&1 &
  local b1=$!
  ( updater "$SC/rival2.out" --timeout-scale "$SCALE"; echo "$RC" >"$SC/rival2.rc" ) >"$SC/rival2-bg.log" 2>&1 &
  local b2=$!
  wait $b1 $b2
  cat "$SC/rival1-bg.log" "$SC/rival2-bg.log"
  gadget_stop a
  local rcs winner loser
  rcs="$(cat "$SC/rival1.rc" 2>/dev/null) $(cat "$SC/rival2.rc" 2>/dev/null)"
  case "$rcs" in
    "0 3") winner=rival1; loser=rival2 ;;
    "3 0") winner=rival2; loser=rival1 ;;
    *) fail "the two updaters exited '$rcs', expected one 0 and one 3"; return ;;
  esac
  grep -q "the controller is in use by another updater" "$SC/$loser.out.err" || { fail "$loser exited 3 without saying that the controller is in use"; return; }
  [ "$(gadget_summary a start)" = 1 ] || { fail "the controller got $(gadget_summary a start) start commands, expected 1"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-rival" || { fail "the images written differ from the file"; return; }
  pass "$winner updated the controller byte for byte; $loser exited 3: in use by another updater"
}

# A user session without root: the project's udev rule tags the node "uaccess", and udev's
# uaccess builtin gives the seat's active user (uid 1000) an ACL on it. Another user gets nothing.
sc_access() {
  gadget_start a dummy_udc.0 "mode=update,dump=$SC/dump-access" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  local node; node=$(our_hidraw | head -n 1)
  local props; props=$(udevadm info -q property -n "$node")
  echo "$props"
  ls -l "$node"
  echo "$props" | grep -q '^TAGS=.*:uaccess:' || { fail "udev did not tag $node uaccess (is the rule installed?)"; return; }
  # Not the session's user: no access, the update cannot succeed.
  # A failed redirection ends the shell it is in, hence the subshell.
  local probe="id -u; (exec 3<>$node) 2>/dev/null && echo opened || echo denied"
  local other; other=$(su -s /bin/sh -c "$probe" other 2>&1 | tr '\n' ' ')
  local user; user=$(su -s /bin/sh -c "$probe" user 2>&1 | tr '\n' ' ')
  echo "uid 1001: $other; uid 1000: $user"
  case "$user" in
    1000*opened*) ;;
    *) fail "uid 1000, the seat's user, cannot open $node: $user"; return ;;
  esac
  case "$other" in
    1001*denied*) ;;
    1001*opened*) fail "uid 1001, not the seat's user, can open $node: the access is not from the seat ACL"; return ;;
    *) fail "could not run a check as uid 1001: $other"; return ;;
  esac
  local mode; mode=$(stat -c %a "$node")
  # The other user's updater says it may not open the node, why and how to fix it, and writes nothing.
  timeout 90 su -s /bin/sh -c "exec /kvx/bin/kvx-update --json --timeout-scale $SCALE" other >"$SC/noaccess.out" 2>"$SC/noaccess.err"
  local rc_other=$?
  sed 's/^/  other: /' "$SC/noaccess.out" "$SC/noaccess.err" | tail -n 20
  [ "$rc_other" -eq 3 ] || { fail "kvx-update as uid 1001 exited $rc_other, expected 3 (no access)"; return; }
  grep -q '"result": "no-access"' "$SC/noaccess.out" || { fail "kvx-update as uid 1001 did not report no-access"; return; }
  grep -q "no access to the controller: $node is attached but this user may not open it" "$SC/noaccess.err" \
    || { fail "the no-access message does not name $node"; return; }
  grep -q "gives it only to the user at the seat" "$SC/noaccess.err" || { fail "the no-access message does not say why"; return; }
  grep -q "copy the rule to /etc/udev/rules.d/70-kvx-520.rules" "$SC/noaccess.err" || { fail "the no-access message gives no fix"; return; }
  [ ! -e "$SC/dump-access" ] || { fail "uid 1001's run wrote to the controller"; return; }
  timeout 90 su -s /bin/sh -c "id -u; exec /kvx/bin/kvx-update --timeout-scale $SCALE" user >"$SC/access.out" 2>&1
  local rc=$?
  sed 's/^/  user: /' "$SC/access.out" | tail -n 20
  gadget_stop a
  [ "$(head -n 1 "$SC/access.out")" = 1000 ] || { fail "kvx-update did not run as uid 1000"; return; }
  [ "$rc" -eq 0 ] || { fail "kvx-update as uid 1000 exited $rc, expected 0"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-access" || { fail "the images written differ from the file"; return; }
  pass "node mode $mode, uaccess ACL: uid 1000 updated it, uid 1001 cannot open it and kvx-update says so (no-access, exit 3)"
}

# The window in the guest, on a virtual display without a window manager, driven by clicks as a
# person would drive it: OK on the language screen, Start on the connected screen, then the quit
# button once the update is complete. The real backend throughout; the images are checked.
sc_gui() {
  # A build without the window (KVX_BUILD_GUI=OFF) has nothing to drive.
  [ -x /kvx/bin/kvx-updater ] && [ -x /usr/bin/Xvfb ] || { skip "the window or Xvfb is not in the guest"; return; }
  gadget_start a dummy_udc.0 "dump=$SC/dump-gui" || { fail "kvx-gadget did not start"; return; }
  wait_hidraw 1 15 || { fail "no hidraw node"; return; }
  mkdir -p /tmp/.X11-unix; chmod 1777 /tmp/.X11-unix
  Xvfb :1 -screen 0 800x600x24 -nolisten tcp >"$SC/xvfb.log" 2>&1 &
  local x=$!
  local i=0
  while [ ! -S /tmp/.X11-unix/X1 ]; do i=$((i + 1)); [ $i -le 100 ] || break; sleep 0.1; done
  [ -S /tmp/.X11-unix/X1 ] || { cat "$SC/xvfb.log"; fail "Xvfb did not start"; return; }
  export DISPLAY=:1
  LANGUAGE=en LC_ALL=C HOME=/tmp KVX_UPDATER_TRACE="$SC/gui.trace" /kvx/bin/kvx-updater >"$SC/app.log" 2>&1 &
  local app=$!
  local wid="" ; i=0
  while [ -z "$wid" ] && [ $i -le 150 ]; do
    wid=$(xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | tail -n 1)
    i=$((i + 1)); sleep 0.1
  done
  [ -n "$wid" ] || { cat "$SC/app.log"; kill $app $x; fail "no window appeared"; return; }
  sleep 1
  wid=$(xdotool search --onlyvisible --class KVXUpdateProgram | tail -n 1)
  echo "window $wid: $(xdotool getwindowgeometry "$wid" | tr '\n' ' ')"
  click() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1; sleep 0.5; }
  click 356 146    # OK on the language screen
  click 356 146    # Start on the connected screen
  # A click that came before the window took input is lost; the same place is OK, then Start, then
  # no button at all while the update runs, so clicking again until it starts is safe.
  i=0
  while ! grep -q 'send HID_UPDATE' "$SC/gui.trace" 2>/dev/null; do
    i=$((i + 1)); [ $i -le 60 ] || break
    [ $((i % 15)) -eq 0 ] && { echo "no update started yet, clicking again"; click 356 146; }
    sleep 0.2
  done
  i=0
  while ! grep -q 'HID_UPDATE_ANS_COMPLETE' "$SC/gui.trace" 2>/dev/null; do
    i=$((i + 1)); [ $i -le 900 ] || break
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  kill -0 $app 2>/dev/null || { cat "$SC/app.log"; kill $x; fail "the window went away before it was told to quit"; return; }
  # The one button of the complete screen quits; the time from the click to the process's end
  # is printed (/proc/uptime: hundredths of a second). Only the cheap kill -0 runs meanwhile:
  # a search for the window takes a second of its own in the emulated guest.
  uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
  xdotool mousemove --window "$wid" 356 146; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1
  local clicked ended=""
  clicked=$(uptime_ms)
  i=0
  while kill -0 $app 2>/dev/null; do i=$((i + 1)); [ $i -le 500 ] || break; sleep 0.02; done
  kill -0 $app 2>/dev/null || ended=$(uptime_ms)
  local exit_times="the process did not end within 10 s"
  [ -n "$ended" ] && exit_times="the process ended $((ended - clicked)) ms after the click"
  local rc=running
  kill -0 $app 2>/dev/null && kill $app || { wait $app; rc=$?; }
  kill $x
  tail -n 5 "$SC/gui.trace" 2>/dev/null
  cat "$SC/app.log"
  gadget_stop a
  grep -q 'HID_UPDATE_ANS_COMPLETE' "$SC/gui.trace" 2>/dev/null || { fail "the window's update did not complete"; return; }
  [ "$rc" = 0 ] || { fail "the window did not quit with 0 from the complete screen ($rc)"; return; }
  kvx-vm-dumpcheck "$UPD" "$SC/dump-gui" || { fail "the images written differ from the file"; return; }
  pass "window on Xvfb: OK, Start, complete, quit ($exit_times); images equal"
}

# The scenarios of the kernel-path test, run inside the guest by init.sh, one shell each.
# Every scenario is a function sc_NAME that ends with pass or fail; the first verdict counts.
# kvx-update runs with the real hidapi/udev backend throughout; the controller is kvx-gadget on a
# dummy_hcd port, so everything between them is the kernel's: usbcore, usbhid, hidraw, udev.

KVX_ALL_SCENARIOS="enumerate present late normal updatemode unplug two access"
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
  sleep 0.5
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

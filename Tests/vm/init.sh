#!/bin/busybox sh
# First process of the test guest: brings up the USB gadget stack, udevd and a fake logind seat,
# runs the scenarios named on the kernel command line (kvx.scenarios=a,b or all) and writes one
# "KVXVM result NAME PASS|FAIL|SKIP detail" line per scenario to the console, where the harness on the
# host reads them, then "KVXVM done" and powers off.
/bin/busybox --install -s /bin
export PATH=/kvx/bin:/bin:/sbin:/usr/bin
export HOME=/root
# For a sanitizer build: a finding must not pass for an expected exit status such as 1 (failed).
export ASAN_OPTIONS=exitcode=86:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=0755 run /run
mkdir -p /dev/pts /root
mount -t devpts devpts /dev/pts

say() { echo "KVXVM $*" >/dev/console; }

# Two emulated host controllers, each with one gadget port, for the two-controller scenario.
# usbhid comes before the gadgets appear, so that the host side binds them at once.
for m in configfs libcomposite usb_f_hid; do modprobe "$m" || say "log modprobe $m failed"; done
modprobe dummy_hcd num=2 || say "log modprobe dummy_hcd failed"
modprobe usbhid || say "log modprobe usbhid failed"
modprobe hid_generic || say "log modprobe hid_generic failed"
mount -t configfs none /sys/kernel/config

# logind is not here; its seat file is all that udev's uaccess builtin reads to find the user of
# the active session, who gets the ACL on nodes tagged "uaccess".
mkdir -p /run/systemd/seats /run/udev
printf 'ACTIVE=c1\nACTIVE_UID=1000\n' >/run/systemd/seats/seat0

/lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/tmp/udevd.log || say "log udevd did not start"
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=20 >/dev/null 2>&1

list=$(sed -n 's/.*kvx\.scenarios=\([^ ]*\).*/\1/p' /proc/cmdline)
. /kvx/vm/scenarios.sh
[ "$list" = all ] || [ -z "$list" ] && list="$KVX_ALL_SCENARIOS"
list=$(echo "$list" | tr ',' ' ')

mkdir -p /tmp/scenario
for name in $list; do
  log=/tmp/scenario/$name.log
  verdict=/tmp/scenario/$name.verdict
  rm -f "$verdict"
  t0=$(cut -d. -f1 /proc/uptime)
  if type "sc_$name" >/dev/null 2>&1; then
    # Each scenario in its own shell with its own time limit, so that a hang costs only itself.
    KVX_VERDICT=$verdict timeout "$KVX_SCENARIO_LIMIT" sh -c ". /kvx/vm/scenarios.sh; sc_$name" >"$log" 2>&1
    rc=$?
    [ -s "$verdict" ] || echo "FAIL no verdict (shell exit $rc; 143 is the scenario time limit)" >"$verdict"
  else
    echo "FAIL no such scenario" >"$verdict"
  fi
  scenario_cleanup >>"$log" 2>&1
  # A controller that crashed or ended badly spoils the scenario whatever its verdict said.
  if [ -s /tmp/scenario/gadget-failures ] && ! grep -q '^FAIL' "$verdict"; then
    echo "FAIL $(head -n 1 /tmp/scenario/gadget-failures)" >"$verdict"
  fi
  rm -f /tmp/scenario/gadget-failures
  t1=$(cut -d. -f1 /proc/uptime)
  v=$(head -n 1 "$verdict")
  case "$v" in
    PASS*|FAIL*|SKIP*) ;;
    *) v="FAIL unreadable verdict '$v' (guest out of space?)" ;;
  esac
  say "result $name $v [$((t1 - t0))s]"
  case "$v" in
    PASS*|SKIP*) ;;
    *) sed "s/^/KVXVM fail-log $name: /" "$log" | tail -n 60 >/dev/console ;;
  esac
done

say "done"
sync
poweroff -f

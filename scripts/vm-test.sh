#!/usr/bin/env bash
# The kernel-path test: boots a small Debian kernel under qemu with an emulated controller on a
# USB gadget (dummy_hcd + f_hid), so that usbcore, usbhid, hidraw, udev and hidapi all lie between
# kvx-update and the controller model, and runs the scenarios of Tests/vm/scenarios.sh there.
#
#   scripts/vm-test.sh [BUILD_DIR] [SCENARIO...]
#
# BUILD_DIR (default build/) must hold bin/kvx-update, bin/kvx-gadget, bin/kvx-vm-dumpcheck and
# bin/KVX-520_UP.upd (and bin/kvx-updater for the window scenario); nothing is built here. The
# kernel and udev come from Debian's archive through apt-get download (never installed on this
# machine) and are cached under BUILD_DIR/vm-cache. Prints one verdict
# line per scenario and exits 0 when all passed, 1 when any failed or the guest did not finish,
# and 0 with "vm-test: skipped: <reason>" when qemu or the kernel cannot be had.
#
# Environment: KVX_VM_STALL (seconds the guest may go without a verdict before it counts as
# hung, default 300: one scenario's own limit in the guest and a margin), KVX_VM_TIMEOUT (seconds
# for the whole guest run, default 1800, a last guard only: emulation on a loaded two-core
# machine takes several times as long as on an idle one), KVX_VM_ACCEL
# (tcg or kvm; default tcg: nested KVM is unreliable on the machines we run on), KVX_VM_KEEP=1
# keeps the work directory, KVX_VM_SKIP=1 skips the whole test (a machine short of time).
set -uo pipefail

if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
  sed -n '2,/^set -uo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
  exit 0
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
given="${1:-$here/build}"
[ $# -gt 0 ] && shift
scenarios=("$@")
build="$(cd "$given" 2>/dev/null && pwd)" || { echo "vm-test: error: no build directory $given" >&2; exit 1; }
bin="$build/bin"
cache="$build/vm-cache"
timeout_s="${KVX_VM_TIMEOUT:-1800}"
stall_s="${KVX_VM_STALL:-300}"
accel="${KVX_VM_ACCEL:-tcg}"

skip() { echo "vm-test: skipped: $*"; exit 0; }
die() { echo "vm-test: error: $*" >&2; exit 1; }
note() { echo "vm-test: $*"; }

[ "${KVX_VM_SKIP:-0}" = 1 ] && skip "KVX_VM_SKIP=1"

# ---------------------------------------------------------------------------
# What the guest needs from the build
for f in kvx-update kvx-gadget kvx-vm-dumpcheck KVX-520_UP.upd; do
  [ -e "$bin/$f" ] || die "$bin/$f is missing; build the targets kvx-update, kvx-gadget, kvx-vm-dumpcheck and the sample file first"
done

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
busybox_bin=""
for b in /bin/busybox /usr/bin/busybox; do
  if [ -x "$b" ] && ! ldd "$b" >/dev/null 2>&1; then busybox_bin="$b"; break; fi
done
[ -n "$busybox_bin" ] || skip "no static busybox (Debian package busybox-static)"
for t in cpio gzip xz dpkg-deb timeout od; do
  command -v "$t" >/dev/null || skip "$t is not installed"
done

mkdir -p "$cache"

# ---------------------------------------------------------------------------
# Kernel: the versioned image package that linux-image-amd64 points at, unpacked once; only the
# modules the gadget and the HID stack need are kept, and the compressed kernel is unpacked to its
# ELF image, which qemu boots directly (PVH entry) without the decompression on every boot.
kernel_modules=(configfs libcomposite usb_f_hid udc-core dummy_hcd usbcore usb-common usbhid hid hid-generic)

fetch_kernel() {
  local pkg="$1" dest="$2" tmp
  tmp="$(mktemp -d "$cache/kernel-tmp.XXXXXX")" || return 1
  (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || { rm -rf "$tmp"; return 1; }
  dpkg-deb -x "$tmp"/*.deb "$tmp/x" || { rm -rf "$tmp"; return 1; }
  local kver; kver="$(ls "$tmp/x/lib/modules" | head -n 1)"
  local vmlinuz="$tmp/x/boot/vmlinuz-$kver"
  [ -n "$kver" ] && [ -f "$vmlinuz" ] || { rm -rf "$tmp"; return 1; }
  mkdir -p "$tmp/k/lib/modules/$kver"
  local m f
  for m in "${kernel_modules[@]}"; do
    f="$(find "$tmp/x/lib/modules/$kver/kernel" -name "$m.ko" | head -n 1)"
    [ -n "$f" ] || { echo "vm-test: kernel $kver has no module $m" >&2; rm -rf "$tmp"; return 1; }
    install -D -m 0644 "$f" "$tmp/k/lib/modules/$kver/${f#$tmp/x/lib/modules/$kver/}"
  done
  cp "$tmp/x/lib/modules/$kver/modules.builtin" "$tmp/x/lib/modules/$kver/modules.order" "$tmp/k/lib/modules/$kver/"
  "$busybox_bin" depmod -b "$tmp/k" "$kver" || { rm -rf "$tmp"; return 1; }
  # The image is xz-compressed behind the setup code; its stream starts at the xz magic.
  local off
  off="$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)"
  # xz complains about the bytes behind the stream; the ELF check below is what counts.
  [ -n "$off" ] && tail -c +$((off + 1)) "$vmlinuz" | xz -dc -q 2>/dev/null >"$tmp/k/vmlinux.part"
  if [ "$(head -c 5 "$tmp/k/vmlinux.part" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c4602 ]; then
    mv "$tmp/k/vmlinux.part" "$tmp/k/vmlinux"
  else
    rm -f "$tmp/k/vmlinux.part"
    cp "$vmlinuz" "$tmp/k/vmlinuz"
  fi
  echo "$kver" >"$tmp/k/version"
  rm -rf "$dest"; mv "$tmp/k" "$dest"; rm -rf "$tmp"
}

kpkg=""
if command -v apt-cache >/dev/null; then
  kpkg="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
fi
if [ -z "$kpkg" ] && [ "$(id -u)" -eq 0 ] && ! ls -d "$cache"/linux-image-*/ >/dev/null 2>&1; then
  # A machine that never ran apt-get update has no package lists to resolve the name with.
  note "apt-get update (no package lists yet)"
  apt-get update -qq >/dev/null 2>&1
  kpkg="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
fi
kdir=""
if [ -n "$kpkg" ]; then
  kdir="$cache/$kpkg"
  if [ ! -f "$kdir/version" ]; then
    note "fetching $kpkg (once)"
    fetch_kernel "$kpkg" "$kdir" || kdir=""
  fi
fi
if [ -z "$kdir" ] || [ ! -f "$kdir/version" ]; then
  # No archive today: any kernel cached before will do.
  kdir="$(ls -d "$cache"/linux-image-*/ 2>/dev/null | head -n 1)"; kdir="${kdir%/}"
fi
[ -n "$kdir" ] && [ -f "$kdir/version" ] || skip "no Debian kernel could be had (apt-get download linux-image-amd64 failed)"
kver="$(cat "$kdir/version")"
kimage="$kdir/vmlinux"; [ -f "$kimage" ] || kimage="$kdir/vmlinuz"

# ---------------------------------------------------------------------------
# udev: systemd's udevd (the udev package's udevadm, which is udevd under another name), unpacked
# from its package, with the stock rules for hidraw and seats and the project's own rule.
udev_dir="$cache/udev"
if [ ! -x "$udev_dir/bin/udevadm" ]; then
  tmp="$(mktemp -d "$cache/udev-tmp.XXXXXX")"
  if (cd "$tmp" && apt-get download udev >/dev/null 2>&1) && dpkg-deb -x "$tmp"/udev_*.deb "$tmp/x"; then
    rm -rf "$udev_dir"; mv "$tmp/x" "$udev_dir"
  elif [ -x /usr/bin/udevadm ] || [ -x /bin/udevadm ]; then
    mkdir -p "$udev_dir/bin" "$udev_dir/lib/udev/rules.d"
    cp -L "$(command -v udevadm)" "$udev_dir/bin/udevadm"
    cp /usr/lib/udev/rules.d/50-udev-default.rules "$udev_dir/lib/udev/rules.d/" 2>/dev/null
  fi
  rm -rf "$tmp"
fi
[ -x "$udev_dir/bin/udevadm" ] || skip "udevd could not be had (apt-get download udev failed)"

# The seat rules that turn TAG+="uaccess" into an ACL come with systemd itself.
seat_rules=()
for r in 70-uaccess.rules 71-seat.rules 73-seat-late.rules; do
  for d in /usr/lib/udev/rules.d /lib/udev/rules.d "$udev_dir/lib/udev/rules.d"; do
    if [ -f "$d/$r" ]; then seat_rules+=("$d/$r"); break; fi
  done
done

# The rule as the build generated it, with the configured identifiers.
project_rule="$(ls "$build"/packaging/*.rules 2>/dev/null | head -n 1)"

# ---------------------------------------------------------------------------
# The initramfs: busybox, udevd, the kernel modules, the project's programs with their shared
# libraries, the scenario scripts.
work="$(mktemp -d "${TMPDIR:-/tmp}/kvx-vm.XXXXXX")" || die "no temporary directory"
cleanup() { [ "${KVX_VM_KEEP:-0}" = 1 ] && note "work directory kept: $work" || rm -rf "$work"; }
trap cleanup EXIT
root="$work/root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,run,tmp,home/user,kvx/bin,kvx/vm,lib/udev/rules.d,etc/udev/rules.d,lib/systemd}
chmod 1777 "$root/tmp"
cp "$busybox_bin" "$root/bin/busybox"
cp -a "$kdir/lib/modules" "$root/lib/"
cp "$udev_dir/bin/udevadm" "$root/bin/udevadm"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp "$udev_dir/lib/udev/rules.d/50-udev-default.rules" "$root/lib/udev/rules.d/" 2>/dev/null
for r in "${seat_rules[@]}"; do cp "$r" "$root/lib/udev/rules.d/"; done
if [ -n "$project_rule" ]; then
  cp "$project_rule" "$root/etc/udev/rules.d/"
else
  note "no udev rule under $build/packaging; the access scenario will fail"
fi

programs=("$bin/kvx-update" "$bin/kvx-gadget")
for p in "${programs[@]}"; do cp "$p" "$root/kvx/bin/"; done
cp "$bin/KVX-520_UP.upd" "$root/kvx/bin/"
for extra in kvx-vm-dumpcheck kvx-upd; do
  [ -x "$bin/$extra" ] && cp "$bin/$extra" "$root/kvx/bin/"
done
cp "$here"/Tests/vm/*.sh "$root/kvx/vm/"
mv "$root/kvx/vm/init.sh" "$root/init"; chmod 0755 "$root/init"

# The window, when it was built and the host has a virtual display server and xdotool: the
# scenario "gui" drives it in the guest. The toolkit opens the X libraries with dlopen, so they
# are listed here rather than found by ldd.
gui_tools=()
if [ -x "$bin/kvx-updater" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null \
   && command -v xkbcomp >/dev/null && [ -d /usr/share/X11/xkb ]; then
  cp "$bin/kvx-updater" "$root/kvx/bin/"
  mkdir -p "$root/usr/bin" "$root/usr/share/X11" "$root/var/lib/xkb" "$root/etc/fonts"
  for t in Xvfb xdotool xkbcomp; do cp "$(command -v "$t")" "$root/usr/bin/"; gui_tools+=("$root/usr/bin/$t"); done
  cp -a /usr/share/X11/xkb "$root/usr/share/X11/"
  cp -a /etc/fonts/. "$root/etc/fonts/"
  # ldconfig lives in /sbin, which a bare shell (a CI runner's, env -i) leaves off PATH.
  ldconfig="$(PATH="$PATH:/usr/sbin:/sbin" command -v ldconfig)" || die "ldconfig not found"
  for lib in libX11.so.6 libXext.so.6 libXrandr.so.2 libXinerama.so.1 libXcursor.so.1 libXrender.so.1 libXcomposite.so.1; do
    path="$("$ldconfig" -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')"
    [ -n "$path" ] && install -D -m 0755 "$(readlink -f "$path")" "$root$path" && gui_tools+=("$root$path")
  done
else
  note "no window in the guest (needs bin/kvx-updater, Xvfb, xdotool, xkbcomp); the gui scenario is skipped"
fi

copy_libs() { # every shared library a program loads, at its own path
  local lib
  for lib in $(ldd "$1" 2>/dev/null | awk '/=> \// {print $3} /^[[:space:]]*\/[^ ]+ \(/ {print $1}'); do
    [ -e "$root$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$root$lib"
  done
}
# Debug information is most of a RelWithDebInfo program; the guest unpacks every byte of the
# initramfs in emulation, so the copies go without it.
if command -v strip >/dev/null; then
  for p in "$root"/kvx/bin/*; do
    [ -x "$p" ] && strip --strip-debug "$p" 2>/dev/null
  done
fi
for p in "$root"/kvx/bin/* "$root/bin/udevadm" "${gui_tools[@]}"; do
  [ -x "$p" ] && [ -f "$p" ] && copy_libs "$p"
done
# /lib64 and /lib/x86_64-linux-gnu must resolve the same way as on the host (usrmerge).
[ -d "$root/usr/lib" ] && [ ! -e "$root/lib/x86_64-linux-gnu" ] && [ -d "$root/usr/lib/x86_64-linux-gnu" ] \
  && ln -s ../usr/lib/x86_64-linux-gnu "$root/lib/x86_64-linux-gnu"

cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:session user:/home/user:/bin/sh
other:x:1001:1001:another user:/tmp:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
plugdev:x:46:
user:x:1000:
other:x:1001:
EOF
chown 1000:1000 "$root/home/user"

initrd="$work/initrd.gz"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$initrd") || die "could not pack the initramfs"

# ---------------------------------------------------------------------------
# Boot. The verdicts come back on the serial console; qemu's exit code says nothing about them.
list="$(IFS=,; echo "${scenarios[*]:-all}")"
# The configured USB identity, as the programs were built with it.
ids="$build/generated/UsbIds.h"
vid="$(sed -n 's/.*usbVendorId *= *\([0-9a-fA-Fx]*\).*/\1/p' "$ids" 2>/dev/null)"
pid="$(sed -n 's/.*usbProductId *= *\([0-9a-fA-Fx]*\).*/\1/p' "$ids" 2>/dev/null)"
[ -n "$vid" ] && [ -n "$pid" ] || die "cannot read the USB identity from $ids"
accel_args=(-accel tcg -cpu max)
if [ "$accel" = kvm ] && [ -w /dev/kvm ]; then accel_args=(-accel kvm -cpu host); fi
console="$work/console.log"
note "booting $kver ($(basename "$kimage"), ${accel_args[1]}), scenarios: $list"
start=$(date +%s)
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 "${accel_args[@]}" -smp 2 -m 1024 \
  -nographic -nodefaults -no-reboot -serial stdio -monitor none \
  -kernel "$kimage" -initrd "$initrd" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init kvx.scenarios=$list kvx.vid=$vid kvx.pid=$pid" \
  </dev/null >"$console" 2>&1 &
qemu_pid=$!
# Every scenario bounds itself inside the guest, so a guest that is merely slow keeps sending
# verdicts; only one that has sent nothing new for longer than a scenario may take is stopped.
stalled=0; seen=-1; last=$start
while kill -0 "$qemu_pid" 2>/dev/null; do
  now=$(date +%s)
  lines=$(grep -c 'KVXVM ' "$console" 2>/dev/null)
  if [ "$lines" != "$seen" ]; then
    seen=$lines; last=$now
  elif [ $((now - last)) -ge "$stall_s" ]; then
    stalled=1; kill -TERM "$qemu_pid" 2>/dev/null; break
  fi
  sleep 1
done
wait "$qemu_pid"
qemu_rc=$?
elapsed=$(( $(date +%s) - start ))

# Guest lines come with CR LF; kernel messages may come between them.
# SeaBIOS leaves terminal escapes in front of the first line; a verdict starts at its tag.
tr -d '\r' <"$console" | sed -n 's/.*\(KVXVM .*\)/\1/p' >"$console.txt"
tr -d '\r' <"$console" >"$console.all"
grep -E '^KVXVM (log|fail-log) ' "$console.txt" | sed -E 's/^KVXVM (log|fail-log) /  /'
passes=$(grep -cE '^KVXVM result [^ ]+ PASS' "$console.txt")
fails=$(grep -cE '^KVXVM result [^ ]+ FAIL' "$console.txt")
skips=$(grep -cE '^KVXVM result [^ ]+ SKIP' "$console.txt")
grep -E '^KVXVM result ' "$console.txt" | sed -E 's/^KVXVM result ([^ ]+) (PASS|FAIL|SKIP)(.*)/vm-test: \1: \2\3/'

status=0
if ! grep -q '^KVXVM done' "$console.txt"; then
  status=1
  if [ $stalled = 1 ]; then
    echo "vm-test: the guest sent nothing new for ${stall_s}s and was stopped"
  elif [ $qemu_rc -eq 124 ] || [ $qemu_rc -eq 137 ]; then
    echo "vm-test: the guest did not finish within ${timeout_s}s"
  else
    echo "vm-test: the guest stopped before it finished (qemu exit $qemu_rc)"
  fi
  echo "vm-test: last console lines:"; tail -n 40 "$console.all" | sed 's/^/  | /'
fi
# A scenario asked for but not reported (the guest died on the way) is a failure too.
expected=("${scenarios[@]}")
if [ ${#expected[@]} -eq 0 ]; then
  read -r -a expected <<<"$(sed -n 's/^KVX_ALL_SCENARIOS="\(.*\)"/\1/p' "$here/Tests/vm/scenarios.sh")"
fi
for name in "${expected[@]}"; do
  if ! grep -qE "^KVXVM result $name " "$console.txt"; then
    echo "vm-test: $name: FAIL no verdict from the guest"
    fails=$((fails + 1))
  fi
done
[ "$fails" -eq 0 ] || status=1
[ "$passes" -gt 0 ] || status=1
echo "vm-test: scenarios passing: $passes, failing: $fails, skipped: $skips (guest ran ${elapsed}s)"
exit $status

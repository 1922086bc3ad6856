#!/bin/sh
# The package's maintainer scripts where no udev daemon runs (a container, a chroot, a build
# machine): they succeed for every action dpkg calls them with and never call udevadm, which
# would fail or wait there. An udevadm that records its calls stands in for the real one.
#   CheckMaintainerScripts.sh POSTINST POSTRM
# Exit status 0 passed, 1 failed, 77 skipped (udev runs on this machine).
set -u
postinst="$1"; postrm="$2"
[ -S /run/udev/control ] && { echo "SKIP: a udev daemon runs here"; exit 77; }

work=$(mktemp -d /tmp/kvx-maintainer-scripts.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho "udevadm $*" >>"%s/calls"\n' "$work" >"$work/bin/udevadm"
chmod +x "$work/bin/udevadm"

failures=0
for script in "$postinst" "$postrm"; do
  sh -n "$script" || { echo "FAIL: $script does not parse"; failures=$((failures + 1)); }
done
for action in configure abort-upgrade abort-remove; do
  PATH="$work/bin:$PATH" sh "$postinst" "$action" 2 || { echo "FAIL: postinst $action failed"; failures=$((failures + 1)); }
done
for action in remove purge upgrade failed-upgrade abort-install disappear; do
  PATH="$work/bin:$PATH" sh "$postrm" "$action" 2 || { echo "FAIL: postrm $action failed"; failures=$((failures + 1)); }
done
if [ -s "$work/calls" ]; then
  echo "FAIL: udevadm was called without a udev daemon:"; cat "$work/calls"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "maintainer scripts: nothing called, every action succeeded" && exit 0
exit 1

# Sourced by the scripts that start a real window (the real-window tests, the window benchmark).
# Not a program of its own.
#
# The window's single-instance link lives where the user's identity says (/run/user/UID and
# /tmp/kvx-updater-UID), whatever the environment, so a window of the same user elsewhere on the
# machine (another test, the owner's own window) would take this script's starts. These two give
# the script places of its own in a mount namespace:
#
#   own_instance_namespace "$0" "$@"   first thing in the script: runs it again in a mount
#                                      namespace of its own (says so when none can be had)
#   own_instance_places WORK           makes both places folders under WORK inside that
#                                      namespace; sets own_places=1 when they are the script's own
own_instance_namespace() {
  local ns
  [ -n "${KVX_OWN_INSTANCE_PLACES:-}" ] && return 0
  for ns in "unshare --mount --propagation private" "unshare --user --map-current-user --mount --propagation private"; do
    if $ns true 2>/dev/null; then exec env KVX_OWN_INSTANCE_PLACES=1 $ns bash "$@"; fi
  done
  echo "note: no mount namespace of its own here: the window's single-instance link is the user's real one"
}

own_instance_places() {
  local work="$1" uid; uid=$(id -u)
  own_places=0
  [ -n "${KVX_OWN_INSTANCE_PLACES:-}" ] || return 0
  # /run/user a folder of the script's holding the user's runtime folder, and the fallback
  # /tmp/kvx-updater-UID another (its mount point made as the updater makes it).
  mkdir -m 0755 "$work/run-user" && mkdir -m 0700 "$work/run-user/$uid" "$work/tmp-own" || return 0
  [ -d "/tmp/kvx-updater-$uid" ] || mkdir -m 0700 "/tmp/kvx-updater-$uid" 2>/dev/null
  if { [ ! -d /run/user ] || mount --bind "$work/run-user" /run/user; } && mount --bind "$work/tmp-own" "/tmp/kvx-updater-$uid"; then
    own_places=1
  else
    echo "note: the link's places could not be made the script's own: the window's single-instance link is the user's real one"
  fi
}

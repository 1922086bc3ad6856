# Sourced by the scripts that need a virtual display (real-window tests, the package test, the
# Wine stage, screenshots). Not a program of its own.
#
#   start_xvfb FIRST LAST SCREEN LOG     e.g. start_xvfb 91 189 1024x768x24 "$work/xvfb.log"
#
# Starts Xvfb on the first free display number in FIRST..LAST (well away from :0, where the
# toolkit's programs look when DISPLAY is unset) and sets xvfb_pid and xvfb_display (":N");
# returns 1 when none could be started. Two scripts may pick the same free number at once: a
# display is ours only when its lock file names our own server.
start_xvfb() {
  local first="$1" last="$2" screen="$3" log="$4" n pid owner
  xvfb_pid=""; xvfb_display=""
  for n in $(seq "$first" "$last"); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      owner=$(tr -d ' \n' 2>/dev/null < "/tmp/.X$n-lock")
      [ "$owner" = "$pid" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break; sleep 0.1
    done
    owner=$(tr -d ' \n' 2>/dev/null < "/tmp/.X$n-lock")
    if kill -0 "$pid" 2>/dev/null && [ "$owner" = "$pid" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
      xvfb_pid=$pid; xvfb_display=":$n"; return 0
    fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  done
  return 1
}

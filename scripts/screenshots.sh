#!/usr/bin/env bash
# Screenshots of the updater window: every screen in every language, and the language list as
# each interface language shows it, as PNG files in one folder (default build/screenshots/).
# With Xvfb, openbox and xdotool present it adds shots of the real window, title bar included,
# with the language list open.
#   scripts/screenshots.sh [OUTPUT_FOLDER]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"   # start_xvfb
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
out="${1:-$build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

bash "$here/scripts/build.sh" "$build" -- kvx-gui-screenshots kvx-updater kvx_sample_file
"$build/bin/kvx-gui-screenshots" "$out"

if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null; then
  work="$(mktemp -d)"
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  # Away from :0, where the toolkit's programs look when DISPLAY is unset.
  start_xvfb 191 239 800x600x24 "$work/xvfb.log" || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
  pids+=("$xvfb_pid")
  export DISPLAY="$xvfb_display"
  HOME="$work" openbox >/dev/null 2>&1 & pids+=($!)
  sleep 2
  LANGUAGE=en "$build/bin/kvx-updater" --emulate >/dev/null 2>&1 & app=$!; pids+=($app)
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --class KVXUpdateProgram 2>/dev/null | head -n 1 || true)
    if [ -n "$wid" ] && xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q ABOVE; then break; fi
    wid=""; sleep 0.1
  done
  if [ -n "$wid" ]; then
    sleep 0.5
    import -window root -crop 500x300+150+130 "$out/real-window-language.png"
    xdotool mousemove --window "$wid" 213 88; sleep 0.1; xdotool mousedown 1; sleep 0.05; xdotool mouseup 1; sleep 0.6
    import -window root -crop 500x420+150+130 "$out/real-window-language-list.png"
    xdotool key Escape
    echo "real-window shots in $out"
  else
    echo "screenshots: the real window did not appear; only the off-screen shots were made" >&2
  fi
fi

#!/usr/bin/env bash
# Sets up the machine, builds the headless updater and updates the bundled sample file
# KVX-520_UP.upd on the built-in controller emulator. Extra arguments go to kvx-update.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build" -- kvx-update kvx_sample_file
exec "$here/build/bin/kvx-update" --emulate "$@"

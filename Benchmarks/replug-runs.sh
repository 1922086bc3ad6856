#!/usr/bin/env bash
# Runs many emulated updates in which the controller restarts after a random data request
# (fault=data@N:replug) and counts how each run ended: a run must always exit with its result,
# never hang after the controller has come back.
#
#   Benchmarks/replug-runs.sh [KVX_UPDATE] [RUNS] [PARALLEL] [LIMIT_SECONDS]
#
# Defaults: build/bin/kvx-update, 500 runs, 4 at a time, 120 s before a run counts as hung.
# Prints one line per exit status seen and the slowest run; exits 1 when any run hung.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$here/build/bin/kvx-update}"
runs="${2:-500}"
parallel="${3:-4}"
limit="${4:-120}"

[ -x "$program" ] || { echo "replug-runs: no program at $program" >&2; exit 64; }

# The data requests of the file the program uses by default, read from one clean run's wire log.
work="$(mktemp -d)"
export XDG_STATE_HOME="$work/state"   # the runs' history stays with the benchmark
trap 'rm -rf "$work"' EXIT
"$program" --emulate --timeout-scale 0.05 --wire-log "$work/wire.log" >/dev/null 2>&1 \
    || { echo "replug-runs: the clean run failed" >&2; exit 1; }
dataRequests="$(awk '$2 == "OUT" && substr($3, 1, 2) == "f3"' "$work/wire.log" | wc -l)"
[ "$dataRequests" -gt 0 ] || { echo "replug-runs: no data request in the clean run" >&2; exit 1; }

export program limit work
one() {
    local n="$1" started ended rc
    started="$(date +%s%N)"
    timeout -k 5 "$limit" "$program" --emulate="fault=data@$n:replug" --timeout-scale 0.05 >/dev/null 2>&1
    rc=$?
    ended="$(date +%s%N)"
    echo "$n $rc $(( (ended - started) / 1000000 ))" >>"$work/results.$BASHPID"
}
export -f one

for _ in $(seq "$runs"); do echo $(( (RANDOM * 32768 + RANDOM) % dataRequests + 1 )); done \
    | xargs -P "$parallel" -I{} bash -c 'one {}'

cat "$work"/results.* >"$work/all"
echo "runs: $(wc -l <"$work/all") of $runs, fault=data@N:replug with N random in 1..$dataRequests, --timeout-scale 0.05"
awk '{ count[$2]++ } END { for (rc in count) printf "exit %s: %d runs%s\n", rc, count[rc], (rc == 124 || rc == 137) ? " (hung past the limit)" : "" }' "$work/all" | sort
sort -k3,3n "$work/all" | tail -n 1 | awk '{ printf "slowest: %d ms (N=%s, exit %s)\n", $3, $1, $2 }'
if awk '$2 == 124 || $2 == 137 { hung = 1 } END { exit hung ? 0 : 1 }' "$work/all"; then exit 1; fi
exit 0

#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) in build-fuzz and runs every
# fuzz target the build declares for SECONDS each, starting from its seeds; fails on any crash,
# sanitizer report or leak.
#
#   scripts/fuzz.sh [SECONDS]        default 30 (the smoke run of the test command)
#   scripts/fuzz.sh 3600             an hour per target, for a real hunt
#
# The corpus grows in build-fuzz/fuzz-corpus/<target>/ and is kept between runs; crash inputs
# land in build-fuzz/fuzz-artifacts/<target>/ and are printed. Reproduce one with
#   build-fuzz/bin/<target> build-fuzz/fuzz-artifacts/<target>/crash-…
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_JOBS (parallel fuzzing
# processes per target, default 1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 64
fi
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
jobs="${FUZZ_JOBS:-1}"

# The compiler cache: paths below the tree are hashed relative to it and the build folder's own
# path is left out, so a fresh clone at another path, or a new build folder, hits the cache;
# the precompiled toolkit header is cacheable with these sloppiness settings.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
  -DKVX_FUZZ=ON -DKVX_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

list="$build/fuzzers.txt"
if [ ! -s "$list" ]; then
  echo "fuzz.sh: the build declares no fuzz targets ($list is missing or empty)" >&2
  exit 1
fi

names=()
while IFS='|' read -r name _; do
  [ -n "$name" ] && names+=("$name")
done <"$list"
echo "fuzz targets: ${names[*]}"
cmake --build "$build" --target "${names[@]}"

# Recoverable UBSan checks must still stop the run; leaks count as failures.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

failed=()
while IFS='|' read -r name exe seeds options; do
  [ -n "$name" ] || continue
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"

  # Seeds are directories (their files are copied) or single files.
  IFS=';' read -r -a seedPaths <<<"$seeds"
  for s in "${seedPaths[@]}"; do
    if [ -d "$s" ]; then
      find "$s" -maxdepth 1 -type f -exec cp -f {} "$corpus/" \;
    elif [ -f "$s" ]; then
      cp -f "$s" "$corpus/"
    elif [ -n "$s" ]; then
      echo "fuzz.sh: $name: seed path $s does not exist" >&2
      failed+=("$name"); continue 2
    fi
  done

  echo "=== $name: $seconds s, corpus $corpus ($(find "$corpus" -type f | wc -l) inputs)"
  # libFuzzer forks and logs to files with -jobs, so a single process runs without it.
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  extra=()
  [ -n "${options:-}" ] && IFS=';' read -r -a extra <<<"$options"
  # libFuzzer's running commentary goes to a log of its own, so that the end of the test
  # command's output still shows what passed and failed; the log is printed on a failure.
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$(dirname "$log")"
  if "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       "${extra[@]}" "${parallel[@]}" -artifact_prefix="$artifacts/" "$corpus" </dev/null \
       >"$log" 2>&1; then
    echo "=== $name: no crash ($(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1); log $log)"
  else
    tail -n 60 "$log" >&2
    echo "=== $name: FAILED; inputs that crash it:" >&2
    ls -1 "$artifacts" >&2 || true
    failed+=("$name")
  fi
done <"$list"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: every fuzz target ran $seconds s without a crash"

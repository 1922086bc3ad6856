#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
#   1. the normal build: unit tests, real-window tests under Xvfb, the VM test of the kernel path,
#      then the Debian package built, checked with lintian, installed, run and purged
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviourSanitizer, the window's
#      headless tests among them
#   3. the unit tests again under ThreadSanitizer, and the threaded programs once more with all
#      their cases in one process (label threaded): the worker, the device link, the window
#   4. the Windows build (MinGW-w64, with its static libraries from Debian's source packages the
#      first time) and its tests under Wine: the portable unit tests as .exe files, the Windows
#      programs against the Linux ones, a whole update by kvx-update.exe, one walk through the window
#   5. a short smoke run of every fuzz target (FUZZ_SECONDS each, default 30)
# scripts/test.sh --quick is the developer's loop: the normal build and its unit tests only.
set -uo pipefail
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
logs="$here/build/test-logs"
bash "$here/scripts/setup.sh" || exit 1

passed=0; failed=0; status=0
stages=()     # one line a stage for the closing summary
failures=()   # what failed, by stage, repeated at the very end where a log's tail shows it
flaky=()      # what failed once and passed when run again
step() { echo; echo "=== $* (at ${SECONDS} s)"; }
count() { # reads a ctest log, adds its counts
  local line; line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then failed=$((failed + 1)); status=1; failures+=("$2: ctest gave no summary"); return; fi
  local total fail
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  fail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - fail)); failed=$((failed + fail))
  stages+=("$2: $((total - fail)) passed, $fail failed")
  [ "$fail" -eq 0 ] || status=1
  local name
  while IFS= read -r name; do failures+=("$2: $name"); done < <(
    sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$1" | grep -E '^[[:space:]]+[0-9]+ - ' |
      sed -E 's/^[[:space:]]+//')
  # A test that failed once and passed when run again is not a failure of the tree, but it is
  # named here so that it gets looked at: it is a test, or a product, that fails under load.
  while IFS= read -r name; do
    grep -qF -- " - $name " <<<"$(sed -n '/^The following tests FAILED:/,$p' "$1")" ||
      flaky+=("$2: $name")
  done < <(grep -E 'Test +#[0-9]+: .*\*\*\*' "$1" | grep -v '\*\*\*Skipped' | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u)
}
run_ctest() { # dir log [ctest args…]
  local dir="$1" log="$2"; shift 2
  # A failed test runs once more (its first output stays in the log) and is reported as flaky.
  (cd "$dir" && ctest --output-on-failure --repeat until-pass:2 -j "$jobs" "$@") 2>&1 | tee "$log"
  count "$log" "$(basename "$log" .log)"
}

mkdir -p "$logs"

step "build (RelWithDebInfo)"
bash "$here/scripts/build.sh" "$here/build" || exit 1
if [ "$quick" -eq 1 ]; then
  step "unit tests"
  run_ctest "$here/build" "$logs/quick.log" -L unit
  echo; echo "$passed passed, $failed failed"
  exit $status
fi
step "tests"
run_ctest "$here/build" "$logs/main.log"

step "Debian package: build, lintian, install, run, purge"
bash "$here/scripts/package-test.sh" "$here/build" 2>&1 | tee "$logs/package.log"
pkg=${PIPESTATUS[0]}
if [ "$pkg" != 0 ] && [ "$pkg" != 77 ]; then
  # As with a ctest test: run once more, keep the first log, and name it if it then passes.
  mv "$logs/package.log" "$logs/package-first.log"
  echo "(package test failed; running it once more, first log in $logs/package-first.log)"
  bash "$here/scripts/package-test.sh" "$here/build" 2>&1 | tee "$logs/package.log"
  pkg=${PIPESTATUS[0]}
  [ "$pkg" = 0 ] && flaky+=("package: $(grep -E '^FAIL: ' "$logs/package-first.log" | head -n 5 | tr '\n' ';')")
fi
case "$pkg" in
  0) passed=$((passed + 1)); stages+=("package: passed") ;;
  77) echo "(package test skipped)"; stages+=("package: skipped (kvx-updater already installed)") ;;
  *) failed=$((failed + 1)); status=1
     stages+=("package: failed")
     failures+=("package: $(grep -E '^FAIL: ' "$logs/package.log" | head -n 5 | tr '\n' ';')") ;;
esac

step "build with AddressSanitizer + UndefinedBehaviourSanitizer"
bash "$here/scripts/build.sh" "$here/build-asan" -DKVX_SANITIZE=ON -DKVX_BUILD_HAND_TOOLS=OFF || exit 1
step "unit tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$here/build-asan" "$logs/asan.log" -L unit

step "build with ThreadSanitizer"
bash "$here/scripts/build.sh" "$here/build-tsan" -DKVX_TSAN=ON -DKVX_BUILD_HAND_TOOLS=OFF || exit 1
step "unit tests and the threaded programs in one process each under TSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest "$here/build-tsan" "$logs/tsan.log" -L 'unit|threaded'

step "Windows build with MinGW-w64"
wine_start=$(date +%s)
if bash "$here/scripts/build-windows.sh" "$here/build-win" -DKVX_BUILD_HAND_TOOLS=OFF 2>&1 | tee "$logs/windows-build.log"; then
  step "tests under Wine"
  bash "$here/scripts/wine-test.sh" "$here/build-win" "$here/build" 2>&1 | tee "$logs/wine.log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$logs/wine.log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + ${line%% passed*})); wfail=$(sed -E 's/.* ([0-9]+) failed/\1/' <<<"$line")
    failed=$((failed + wfail)); [ "$wfail" = 0 ] || status=1
    stages+=("wine: $line")
    while IFS= read -r name; do failures+=("wine: $name"); done < <(grep -E '^FAIL: ' "$logs/wine.log")
  else
    failed=$((failed + 1)); status=1; failures+=("wine: no summary line")
  fi
else
  failed=$((failed + 1)); status=1; failures+=("Windows build failed")
fi
echo "(Windows build and Wine tests: $(( $(date +%s) - wine_start )) s)"

step "fuzz smoke"
if bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-30}" 2>&1 | tee "$logs/fuzz.log"; then
  passed=$((passed + 1)); stages+=("fuzz: passed")
else
  failed=$((failed + 1)); status=1; stages+=("fuzz: failed"); failures+=("fuzz: $(grep -E '^fuzz.sh: failed' "$logs/fuzz.log")")
fi

echo
echo "=== by stage:"
printf '  %s\n' "${stages[@]}"
if [ "${#flaky[@]}" -gt 0 ]; then
  echo "=== failed once, passed when run again (look at these; logs in $logs):"
  printf '  %s\n' "${flaky[@]}"
fi
if [ "${#failures[@]}" -gt 0 ]; then
  echo "=== what failed (logs in $logs):"
  printf '  %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
exit $status

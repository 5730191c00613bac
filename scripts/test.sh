#!/usr/bin/env bash
# Installs what is missing (scripts/deps.sh), then:
#  1. the quick checks (scripts/checks.sh --quick: the checkers' own tests,
#     includes, records, globals, C++ and UI format, UI types), before any
#     build; when one fails the run stops there, naming it;
#  2. builds everything with the sanitizers (Debug, in build-test/) and runs
#     the C++ tests through CTest (unit, then desktop end-to-end) and the web
#     UI's tests (Vitest); a test that skips itself fails the run, named,
#     unless it is one the root-only step runs;
#  3. the slow checks (scripts/checks.sh --slow: ThreadSanitizer, fuzzing);
#  4. the root-only tests.
# Fails when any of them fails.
#
# Steps 1 to 3 run as an ordinary account, as users run Velmora, so they meet
# the permissions users meet. Run as root (or through sudo), installing is
# done as root, steps 1 to 3 run as the account that called sudo or else as
# the account "velmora-ci" (made when missing), and then the cases that need
# root run in their own step, "root-only tests". Run as an ordinary account,
# everything runs as that account and the root-only step goes through sudo
# where sudo answers without a password.
set -euo pipefail

cd "$(dirname "$0")/.."
CI_USER=velmora-ci
# The exit code of --suites when the quick checks failed and nothing was built.
QUICK_FAILED=3

# The cases that can only be checked as root: "test program|gtest filter",
# plus the end-to-end tests whose speed-up cases run the program as another
# user. An entry that matches no test fails the step: a test renamed or moved
# to another program must take its entry along. So does a case that skips
# itself there: the step exists so that these cases run.
ROOT_ONLY=(
  "tests/platform/test_platform|LinuxBackend.AThrottleThatFailsPartWayIsUndone:Child.*RealTime*"
  "tests/storage/disk/test_disk|DiskMeasure.MountInsideIsLeftOut"
  "tests/storage/junk/test_junk|JunkClean.PartialDeleteReportsWhatWasFreed"
)
ROOT_ONLY_E2E=(e2e_ui_pages e2e_ball_pointer e2e_ui_layout)

# The tests CTest reported skipped in the log $1, one a line.
ctest_skipped() {
  sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*/\1/p' "$1"
}

# The end-to-end cases that skipped themselves, from CTest's log $1 of the
# tests' output, as "test case", one a line. unittest writes
# "name (class) ... skipped 'why'", or for a case with a docstring
# "name (class)" and then "first line of the docstring ... skipped 'why'".
e2e_cases_skipped() {
  awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
       /^Output:$/ { output = 1; next }
       /^<end of output>$/ { output = 0 }
       output && /^ *[A-Za-z_][A-Za-z0-9_]* \(/ { name = $1 }
       output && / \.\.\. skipped/ { print test " " name }' "$1" | sort -u
}

# Whether the test named $1 is one the root-only step runs: a case its
# filters match, or one of its end-to-end tests.
runs_in_root_step() {
  local entry filter pattern patterns
  for entry in "${ROOT_ONLY[@]}"; do
    filter=${entry#*|}
    IFS=: read -ra patterns <<<"${filter%%-*}"
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053 # the pattern is a glob, as gtest reads it
      [[ $1 == $pattern ]] && return 0
    done
  done
  for entry in "${ROOT_ONLY_E2E[@]}"; do
    [ "$1" = "$entry" ] && return 0
  done
  return 1
}

use_own_node() {
  # deps.sh fetches its own Node.js into .cache/node when the system's is too old.
  if [ -x .cache/node/bin/node ]; then
    export PATH="$PWD/.cache/node/bin:$PATH"
  fi
}

# The build and every suite; run as the ordinary account.
run_suites() {
  use_own_node
  local jobs status=0
  jobs=$(nproc)
  # The end-to-end tests run on the python3 this account finds (a tree first
  # configured by root may remember one under /root).
  local py
  py=$(command -v python3 || true)

  # The cheap checks first: a format slip or a stray include is told in
  # seconds, not after the whole build.
  if ! bash scripts/checks.sh --quick; then
    echo "test.sh: the quick checks failed (above); nothing was built or tested." >&2
    echo "test.sh: run 'bash scripts/checks.sh --quick' until it passes ('bash scripts/check-format.sh --fix' mends the C++ format)." >&2
    return "$QUICK_FAILED"
  fi

  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON ${py:+-DPython3_EXECUTABLE="$py"}
  # Keep building past a broken target, so every test that can run still runs;
  # the broken build still fails the run.
  if ! cmake --build build-test -j "$jobs" -- -k 0; then
    echo "test.sh: the build failed" >&2
    status=1
  fi

  # Unit tests keep leak detection on; the desktop tests run GTK and WebKit,
  # which keep their allocations until exit by design.
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # A hung test fails on its own instead of holding the whole run.
  local log name
  log=$(mktemp)
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300 --no-tests=error \
    -LE e2e 2>&1 | tee "$log" || status=1
  local e2e_list
  e2e_list=$(ctest --test-dir build-test -N -L e2e)
  if grep -q 'Test *#' <<<"$e2e_list"; then
    ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-test --output-on-failure --timeout 600 -L e2e 2>&1 |
      tee -a "$log" || status=1
  fi
  # A case that skips itself checked nothing. Only the root-only step's own
  # cases may skip here: that step runs them and fails when they skip there.
  while read -r name; do
    if [ -n "$name" ] && ! runs_in_root_step "$name"; then
      echo "test.sh: $name was skipped; it must run here" >&2
      status=1
    fi
  done < <(ctest_skipped "$log")
  rm -f "$log"
  if grep -q 'Test *#' <<<"$e2e_list"; then
    while read -r name case; do
      if [ -n "$name" ] && ! runs_in_root_step "$name"; then
        echo "test.sh: $name: $case was skipped; it must run here" >&2
        status=1
      fi
    done < <(e2e_cases_skipped build-test/Testing/Temporary/LastTest.log)
  fi

  if [ -f ui/package.json ]; then
    (cd ui && npm test) || status=1
  fi

  # The slow checks: ThreadSanitizer, fuzzing.
  bash scripts/checks.sh --slow || status=1
  return "$status"
}

# The names of the skipped cases in a gtest JSON report, one a line.
gtest_skipped() {
  python3 - "$1" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    report = json.load(f)
for suite in report.get("testsuites", []):
    for case in suite.get("testsuite", []):
        if case.get("result") == "SKIPPED":
            print(suite["name"] + "." + case["name"])
PY
}

# The root-only cases; run as root, after the build.
run_root_only() {
  use_own_node
  local status=0 entry bin filter names pattern patterns report skipped name log
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  echo "test.sh: root-only tests"
  report=$(mktemp)
  log=$(mktemp)
  for entry in "${ROOT_ONLY[@]}"; do
    bin=build-test/${entry%%|*}
    filter=${entry#*|}
    if [ ! -x "$bin" ]; then
      echo "test.sh: root-only tests: $bin was not built" >&2
      status=1
      continue
    fi
    # Each pattern of the filter must name a test that exists; one that
    # matches none would pass while checking nothing.
    IFS=: read -ra patterns <<<"${filter%%-*}"
    for pattern in "${patterns[@]}"; do
      if ! names=$(ASAN_OPTIONS=detect_leaks=0 "$bin" --gtest_list_tests --gtest_filter="$pattern") ||
          ! grep -q '^  ' <<<"$names"; then
        echo "test.sh: root-only tests: $pattern matches no test of $bin" >&2
        status=1
      fi
    done
    # In full, so each case shows by name with its outcome.
    rm -f "$report"
    ASAN_OPTIONS=detect_leaks=1 "$bin" --gtest_filter="$filter" --gtest_color=no --gtest_output="json:$report" ||
      status=1
    # A case that skips itself here (no right to mount, say) checked nothing.
    if [ ! -s "$report" ]; then
      echo "test.sh: root-only tests: $bin wrote no report of its cases" >&2
      status=1
    elif ! skipped=$(gtest_skipped "$report"); then
      echo "test.sh: root-only tests: cannot read the report of $bin" >&2
      status=1
    elif [ -n "$skipped" ]; then
      while read -r name; do
        echo "test.sh: root-only tests: $name skipped itself; it must run here" >&2
      done <<<"$skipped"
      status=1
    fi
  done
  rm -f "$report"
  # CTest keeps its logs in build-test/Testing; they go back to the account
  # that owns the build.
  local owner
  owner=$(stat -c %u:%g build-test)
  for name in "${ROOT_ONLY_E2E[@]}"; do
    if ! names=$(ctest --test-dir build-test -N -R "^$name\$") || ! grep -q 'Test *#' <<<"$names"; then
      echo "test.sh: root-only tests: no end-to-end test $name" >&2
      status=1
    fi
  done
  # In full (-V), so each case shows by name with its outcome. The tests
  # fail a root-only case they would skip elsewhere; a whole test that
  # skips (a tool missing) is caught from CTest's own words.
  VELMORA_ROOT_STEP=1 ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-test -V --timeout 600 --no-tests=error \
    -R "^($(IFS='|'; echo "${ROOT_ONLY_E2E[*]}"))\$" 2>&1 | tee "$log" || status=1
  if grep -q '\*\*\*Skipped' "$log"; then
    ctest_skipped "$log" | while read -r name; do
      echo "test.sh: root-only tests: $name was skipped; it must run here" >&2
    done
    status=1
  fi
  rm -f "$log"
  chown -R "$owner" build-test/Testing 2>/dev/null || true
  return "$status"
}

case "${1:-}" in
  --suites) run_suites; exit ;;
  --root-only) run_root_only; exit ;;
esac

bash scripts/deps.sh
status=0

if [ "$(id -u)" -ne 0 ]; then
  run_suites && rc=0 || rc=$?
  [ "$rc" -ne 0 ] && status=1
  if [ "$rc" -eq "$QUICK_FAILED" ]; then
    echo "test.sh: root-only tests not run (nothing was built)" >&2
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n bash scripts/test.sh --root-only || status=1
  else
    echo "test.sh: root-only tests not run (they need root; sudo did not answer without a password)" >&2
  fi
else
  runner=$CI_USER
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && id -u "$SUDO_USER" >/dev/null 2>&1; then
    runner=$SUDO_USER
  elif ! id -u "$CI_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash --comment "Velmora test runs" "$CI_USER"
  fi
  home=$(getent passwd "$runner" | cut -d: -f6)
  origin=
  # By its absolute path: the inherited working folder answers relative
  # names even where the account cannot reach the folder itself.
  if ! runuser -u "$runner" -- test -r "$PWD/CMakeLists.txt" -a -x "$PWD/scripts"; then
    # The account cannot reach this folder (a checkout under /root, say): the
    # suites run on a copy it owns, and the screenshots come back here.
    origin=$PWD
    copy=$(mktemp -d /var/tmp/velmora-tests.XXXXXX)
    echo "test.sh: $runner cannot read $origin; running the suites on a copy in $copy" >&2
    cp -a . "$copy/"
    chown -R "$runner": "$copy"
    chmod 755 "$copy"
    cd "$copy"
  fi
  # What the build and the suites write: the build trees, the web UI's build
  # and package caches, the screenshots. The sources stay as they are.
  mkdir -p build-test build-tsan build-fuzz artifacts ui/dist
  chown -R "$runner": build-test build-tsan build-fuzz artifacts ui/dist
  [ -d ui/node_modules ] && chown -R "$runner": ui/node_modules
  # A clean environment: root's session bus and runtime folder are not the
  # account's. Git (the format check lists files through it) is told this
  # checkout, owned by another account, is meant to be read.
  runuser -u "$runner" -- env -i HOME="$home" USER="$runner" LOGNAME="$runner" SHELL=/bin/bash \
    PATH="$PATH" LANG="${LANG:-C.UTF-8}" TERM="${TERM:-dumb}" \
    GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$PWD" \
    bash scripts/test.sh --suites && rc=0 || rc=$?
  if [ "$rc" -eq "$QUICK_FAILED" ]; then
    status=1
    echo "test.sh: root-only tests not run (nothing was built)" >&2
  else
    [ "$rc" -ne 0 ] && status=1
    run_root_only || status=1
  fi
  if [ -n "$origin" ]; then
    mkdir -p "$origin/artifacts"
    cp -a artifacts/. "$origin/artifacts/" 2>/dev/null || true
    cd "$origin"
    rm -rf "$copy"
  fi
fi

if [ "$status" -ne 0 ]; then
  echo "test.sh: some tests failed" >&2
else
  echo "test.sh: all tests passed"
fi
exit "$status"

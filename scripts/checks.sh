#!/usr/bin/env bash
# The project's own checks, in two parts.
#
# --quick (seconds, no build; scripts/test.sh runs it before the build, and it
# serves as a pre-commit hook, see CONTRIBUTING.md):
#  - the checkers' own tests: each fails on the fault it exists to catch
#    (tests/scripts/);
#  - every #include against the modules' DEPS and the floors
#    (scripts/check-includes.py);
#  - every record the core writes against its interface in ui/src/lib/types.ts
#    (scripts/check-records.py);
#  - the mutable objects outside any state object against
#    scripts/globals-allowed.txt (scripts/check-globals.py);
#  - the C++ format against .clang-format (scripts/check-format.sh --fix
#    mends it);
#  - no explicit `any` in the command wrappers and their reply types, the web
#    UI's types (svelte-check, strict) and its format (prettier,
#    ui/.prettierrc.json; CONTRIBUTING.md has the command that mends it).
# --slow (minutes; scripts/test.sh runs it after the suites):
#  - the threaded unit tests (sampler, runtime, notifications) built with
#    ThreadSanitizer in build-tsan/ and run;
#  - the fuzz targets (fuzz/, clang's libFuzzer) built in build-fuzz/ and run
#    for a few seconds each from their seed corpus.
# With no option, both. Fails when any check fails, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

part=all
case "${1:-}" in
  --quick) part=quick ;;
  --slow) part=slow ;;
  "") ;;
  *) echo "usage: $0 [--quick|--slow]" >&2; exit 2 ;;
esac

# scripts/deps.sh fetches its own Node.js into .cache/node when the system's
# is too old.
if [ -x .cache/node/bin/node ]; then
  export PATH="$PWD/.cache/node/bin:$PATH"
fi

status=0

no_explicit_any() {
  # Every command reply is typed: a word `any` outside a comment fails.
  if grep -nwE 'any' ui/src/lib/api.ts ui/src/lib/types.ts | grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|/?\*)'; then
    echo "'any' in ui/src/lib/api.ts or types.ts; give the reply its type in types.ts" >&2
    return 1
  fi
  echo "no 'any' in the command wrappers and their reply types"
}

quick() {
  # The checks run side by side, each into its own log; the logs are shown in
  # order, so the output reads as if they ran one after another.
  local logs names=() cmds=() pids=() i failed=() lines
  logs=$(mktemp -d)
  start() {
    local name=$1
    shift
    names+=("$name")
    cmds+=("$*")
    "$@" >"$logs/${#pids[@]}" 2>&1 &
    pids+=($!)
  }
  start "checker tests" python3 -m unittest discover -s tests/scripts -p 'test_*.py'
  start includes python3 scripts/check-includes.py
  start records python3 scripts/check-records.py
  start globals python3 scripts/check-globals.py
  start format bash scripts/check-format.sh
  start "typed replies" no_explicit_any
  if [ -d ui/node_modules ]; then
    start "UI types (svelte-check)" npm --prefix ui run --silent check
    start "UI format (prettier)" npm --prefix ui run --silent format:check
  else
    echo "checks.sh: ui/node_modules missing (npm ci in ui/); the UI checks did not run" >&2
    failed+=("UI types and format")
  fi
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      # A passing check says so in one line.
      echo "ok: ${names[$i]}: $(tail -n 1 "$logs/$i")"
    else
      echo "---- ${names[$i]}: failed (${cmds[$i]})"
      # Enough to see what failed; the command runs it again in full.
      head -n 60 "$logs/$i"
      lines=$(wc -l <"$logs/$i")
      [ "$lines" -gt 60 ] && echo "... ($((lines - 60)) more lines)"
      failed+=("${names[$i]}")
    fi
  done
  rm -rf "$logs"
  if [ "${#failed[@]}" -gt 0 ]; then
    local joined
    joined=$(printf ', %s' "${failed[@]}")
    echo "checks.sh: quick checks failed: ${joined:2}" >&2
    return 1
  fi
  echo "checks.sh: quick checks passed"
}

slow() {
  local status=0 jobs
  jobs=$(nproc)
  # ThreadSanitizer cannot share a build with AddressSanitizer; only the test
  # programs that run threads are built (no desktop shell, no benchmarks).
  local tsan_targets=(test_sampler test_util test_commands)
  if cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON -DVELMORA_GUI=OFF \
        -DVELMORA_BENCH=OFF >/dev/null &&
      cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"; then
    # halt_on_error: a race fails the test at once. Address-space
    # randomisation off: some kernels place mappings where TSan cannot run.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    run_tsan() {
      local bin=$1 filter=$2
      if ! setarch "$(uname -m)" -R "build-tsan/tests/$bin" --gtest_filter="$filter" --gtest_brief=1; then
        echo "checks.sh: ThreadSanitizer run of $bin ($filter) failed" >&2
        status=1
      fi
    }
    run_tsan engine/sampler/test_sampler '*:-*DeathTest*'
    run_tsan core/util/test_util 'Runtime*:HeldWrites*'
    run_tsan app/commands/test_commands 'Notifications*'
  else
    echo "checks.sh: the ThreadSanitizer build failed" >&2
    status=1
  fi

  # The fuzz targets need clang and its libFuzzer (scripts/deps.sh installs
  # them); each runs 8 s on a scratch copy of its seeds.
  local fuzz_targets=(devtools tool_output data_files proc_readers) t corpus
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_FUZZ=ON \
        -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF -DVELMORA_WERROR=OFF >/dev/null &&
      cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]/#/fuzz_}"; then
    for t in "${fuzz_targets[@]}"; do
      corpus=$(mktemp -d)
      cp fuzz/corpus/"$t"/* "$corpus"/
      if ! build-fuzz/fuzz/fuzz_"$t" -max_total_time=8 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ \
          "$corpus" >build-fuzz/fuzz_"$t".log 2>&1; then
        echo "checks.sh: fuzz target $t failed; see build-fuzz/fuzz_$t.log" >&2
        status=1
      fi
      rm -rf "$corpus"
    done
  else
    echo "checks.sh: the fuzz build failed (clang and libclang-rt from scripts/deps.sh?)" >&2
    status=1
  fi
  return "$status"
}

if [ "$part" != slow ]; then
  quick || status=1
fi
if [ "$part" != quick ]; then
  slow || status=1
fi
exit "$status"

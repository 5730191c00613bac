#!/usr/bin/env bash
# The build's own checks, run by scripts/test.sh after the tests:
#  1. every #include across modules matches the declared DEPS and the layers
#     (scripts/check-includes.py);
#  2. the C++ format against .clang-format (scripts/check-format.sh --fix mends it);
#     every record the core writes against its interface in ui/src/lib/types.ts
#     (scripts/check-records.py); the mutable objects outside any state
#     object against scripts/globals-allowed.txt (scripts/check-globals.py);
#  3. the threaded unit tests (sampler, runtime, notifications, state) built
#     with ThreadSanitizer in build-tsan/ and run;
#  4. the web UI's types (svelte-check, strict: no implicit any), no
#     explicit `any` in the command wrappers and their reply types, and its
#     format (prettier, ui/.prettierrc.json; every file).
#  5. the fuzz targets (fuzz/, clang's libFuzzer) built in build-fuzz/ and
#     run for a few seconds each from their seed corpus.
# Fails when a check that is enforced fails.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
python3 scripts/check-includes.py || status=1
bash scripts/check-format.sh || status=1
python3 scripts/check-records.py || status=1
python3 scripts/check-globals.py || status=1

# Every command reply is typed: a word `any` outside a comment fails.
if grep -nwE 'any' ui/src/lib/api.ts ui/src/lib/types.ts | grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|/?\*)'; then
  echo "checks.sh: 'any' in ui/src/lib/api.ts or types.ts; give the reply its type in types.ts" >&2
  status=1
fi
if [ -d ui/node_modules ]; then
  (cd ui && npm run --silent check) || status=1
  (cd ui && npm run --silent format:check) || status=1
else
  echo "checks.sh: ui/node_modules missing (npm ci in ui/); the UI type check did not run" >&2
  status=1
fi

# ThreadSanitizer cannot share a build with AddressSanitizer; only the test
# programs that run threads are built (no desktop shell, no benchmarks).
jobs=$(nproc)
tsan_targets=(test_sampler test_util test_commands)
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
fuzz_targets=(devtools tool_output data_files)
if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_FUZZ=ON \
      -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF -DVELMORA_WERROR=OFF >/dev/null &&
    cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]/#/fuzz_}"; then
  for t in "${fuzz_targets[@]}"; do
    corpus=$(mktemp -d)
    cp fuzz/corpus/"$t"/* "$corpus"/
    if ! build-fuzz/fuzz/fuzz_"$t" -max_total_time=8 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ "$corpus" \
        >build-fuzz/fuzz_"$t".log 2>&1; then
      echo "checks.sh: fuzz target $t failed; see build-fuzz/fuzz_$t.log" >&2
      status=1
    fi
    rm -rf "$corpus"
  done
else
  echo "checks.sh: the fuzz build failed (clang and libclang-rt from scripts/deps.sh?)" >&2
  status=1
fi

exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers (Debug, in
# build-test/) and runs every test: the C++ tests through CTest (unit and
# desktop end-to-end) and the web UI's tests. Fails when any test fails.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/deps.sh
# deps.sh fetches its own Node.js into .cache/node when the system's is too old.
if [ -x .cache/node/bin/node ]; then
  export PATH="$PWD/.cache/node/bin:$PATH"
fi

jobs=$(nproc)
status=0
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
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
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300 -LE e2e || status=1
e2e_list=$(ctest --test-dir build-test -N -L e2e)
if grep -q 'Test *#' <<<"$e2e_list"; then
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-test --output-on-failure --timeout 600 -L e2e || status=1
fi

if [ -f ui/package.json ]; then
  (cd ui && npm test) || status=1
fi

# The build's own checks: includes against DEPS, format (reported), and the
# ThreadSanitizer run of the threaded unit tests.
bash scripts/checks.sh || status=1

if [ "$status" -ne 0 ]; then
  echo "test.sh: some tests failed" >&2
else
  echo "test.sh: all tests passed"
fi
exit "$status"

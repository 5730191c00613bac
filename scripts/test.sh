#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers (Debug, in
# build-test/) and runs every test: the C++ tests through CTest (unit and
# desktop end-to-end) and the web UI's tests. Fails when any test fails.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
cmake --build build-test -j "$jobs"

status=0

# Unit tests keep leak detection on; the desktop tests run GTK and WebKit,
# which keep their allocations until exit by design.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-test --output-on-failure -j "$jobs" -LE e2e || status=1
if ctest --test-dir build-test -N -L e2e | grep -q 'Test *#'; then
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-test --output-on-failure -L e2e || status=1
fi

if [ -f ui/package.json ]; then
  (cd ui && npm test) || status=1
fi

if [ "$status" -ne 0 ]; then
  echo "test.sh: some tests failed" >&2
else
  echo "test.sh: all tests passed"
fi
exit "$status"

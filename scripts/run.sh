#!/usr/bin/env bash
# Installs what is missing, builds Velmora (Release, in build/) and starts it.
# Arguments are passed on to the program (for example --hidden).
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build build --target velmora

exec build/src/app/main/velmora "$@"

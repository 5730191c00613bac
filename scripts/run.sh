#!/usr/bin/env bash
# Installs what is missing, builds Velmora (Release, in build/) and starts it.
# Arguments are passed on to the program (for example --hidden).
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/deps.sh
# deps.sh fetches its own Node.js into .cache/node when the system's is too old.
if [ -x .cache/node/bin/node ]; then
  export PATH="$PWD/.cache/node/bin:$PATH"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build build --target velmora

exec build/src/app/main/velmora "$@"

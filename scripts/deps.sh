#!/usr/bin/env bash
# Installs what Velmora needs to build, run and test on Debian 12; quick and
# silent when everything is already there. Works as root or through sudo.
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  xvfb xauth dbus dbus-x11 xcompmgr x11-utils webkit2gtk-driver
  fonts-noto-cjk fonts-dejavu-core librsvg2-common imagemagick
  lsof python3 python3-gi xfonts-base xdg-utils libglib2.0-bin pkexec libglib2.0-dev
  btop tmux
  chromium  # the browser whose tabs the app-breakdown end-to-end test lists
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "deps.sh: need root (or sudo) to install: $*" >&2
    exit 1
  fi
}

# One dpkg-query for all: packages it does not know are simply not listed.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qx "$p installed" <<<"$installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The web UI's own packages, pinned by its lock file; skipped when they
# already match it.
if [ -f ui/package.json ]; then
  # The web UI's build tools need Node.js 20.19 or newer; Debian 12's own
  # nodejs package is older.
  if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
    echo "deps.sh: the web UI needs Node.js 20.19 or newer; this machine has $(node --version)" >&2
    exit 1
  fi
  lock=ui/package-lock.json
  stamp=ui/node_modules/.velmora-lock
  if [ ! -d ui/node_modules ] || [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    echo "deps.sh: installing the web UI packages"
    if [ -f "$lock" ]; then
      (cd ui && npm ci --no-audit --no-fund --loglevel=error)
      cp "$lock" "$stamp"
    else
      (cd ui && npm install --no-audit --no-fund --loglevel=error)
    fi
  fi
fi

#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format. Lists every file that
# clang-format would change and fails when there is one; with --report it
# only lists them (the tree has not been reformatted in one go yet).
# --fix rewrites the files in place.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=check
case "${1:-}" in
  --report) mode=report ;;
  --fix) mode=fix ;;
  "") ;;
  *) echo "usage: $0 [--report|--fix]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed" >&2
  [ "$mode" = report ] && exit 0
  exit 1
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
if [ "$mode" = fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "check-format: $f is not formatted"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
  [ "$mode" = report ] && exit 0
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

#!/usr/bin/env bash
# Checks that the C++ sources of git (src/, tests/, bench/) follow
# .clang-format: lists every file that clang-format would change and fails
# when there is one. --report only lists them; --fix rewrites the files in
# place. clang-format reads the files in batches, not one process per file.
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
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: git lists no C++ files here" >&2
  exit 1
fi
if [ "$mode" = fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 clang-format -i
  exit 0
fi

# One line per place that differs ("file:line:col: error: ..."); any other
# failure of clang-format (an unreadable file, a broken .clang-format) fails
# the check with its own message.
out=$(printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run -Werror 2>&1) && rc=0 || rc=$?
mapfile -t bad < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ "$rc" -ne 0 ] && [ "${#bad[@]}" -eq 0 ]; then
  echo "$out" >&2
  echo "check-format: clang-format failed" >&2
  exit 1
fi
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'check-format: %s is not formatted\n' "${bad[@]}"
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
  [ "$mode" = report ] && exit 0
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

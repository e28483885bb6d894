#!/usr/bin/env bash
# Checks that every tracked C++ file (*.cpp, *.h) is formatted as the
# repository's .clang-format says, with Debian 12's clang-format 14 (other
# versions lay out some constructs differently). Prints the files that differ,
# one per line, and exits 1 when there are any.
#
#   scripts/check-format.sh          list the files that differ
#   scripts/check-format.sh --fix    rewrite them in place (exits 0 once done)
#
# CLANG_FORMAT names another clang-format 14 binary.
set -euo pipefail

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
}

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  -h | --help) usage; exit 0 ;;
  *) echo "check-format: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "check-format: too many arguments" >&2
  exit 2
fi

cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

if [ -z "${CLANG_FORMAT:-}" ]; then
  if command -v clang-format-14 >/dev/null 2>&1; then
    CLANG_FORMAT=clang-format-14
  else
    CLANG_FORMAT=clang-format
  fi
fi
if ! version=$("$CLANG_FORMAT" --version 2>/dev/null); then
  echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs clang-format)" >&2
  exit 2
fi
if ! [[ "$version" =~ version\ 14\. ]]; then
  echo "check-format: $CLANG_FORMAT is not clang-format 14: $version" >&2
  exit 2
fi

# Tracked sources only: build trees are not tracked, and the fuzz corpus holds
# inputs, not code, whatever their names.
differ=0
while IFS= read -r -d '' file; do
  case "$file" in
    fuzz/corpus/*) continue ;;
  esac
  [ -f "$file" ] || continue # deleted in the working tree
  if ! "$CLANG_FORMAT" --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    differ=$((differ + 1))
    if [ "$fix" = 1 ]; then
      "$CLANG_FORMAT" --style=file -i "$file"
    fi
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ "$differ" -gt 0 ]; then
  if [ "$fix" = 1 ]; then
    echo "check-format: rewrote $differ file(s)" >&2
    exit 0
  fi
  echo "check-format: $differ file(s) differ from .clang-format; scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi

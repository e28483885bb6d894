#!/usr/bin/env bash
# Checks that the subject line of every commit since the baseline below is
# at most 72 characters long (git's own tools, shortlogs and mail patches
# cut longer ones). Prints each one that is longer and exits 1 when there are
# any. Commits before the baseline are history and not checked.
#
#   scripts/check-commit-subjects.sh [REVISION-RANGE]
#
# Outside a git checkout, or in a shallow clone without the baseline, it says
# so and exits 0.
set -euo pipefail

# The commit from which subjects are held to the limit.
BASELINE=a50de46c905d77493e406a12b3a3f60b9ab3f35c
LIMIT=72

cd "$(dirname "$0")/.."
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-commit-subjects: not a git checkout; nothing checked" >&2
  exit 0
fi
range="${1:-}"
if [ -z "$range" ]; then
  if ! git cat-file -e "$BASELINE^{commit}" 2>/dev/null; then
    echo "check-commit-subjects: the baseline commit is not in this clone; nothing checked" >&2
    exit 0
  fi
  range="$BASELINE..HEAD"
fi

long=$(git log --no-merges --format='%h %s' "$range" | awk -v limit="$LIMIT" 'length($0) - index($0, " ") > limit')
if [ -n "$long" ]; then
  echo "check-commit-subjects: subject lines longer than $LIMIT characters:" >&2
  echo "$long" >&2
  exit 1
fi

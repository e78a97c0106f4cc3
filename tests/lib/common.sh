# shellcheck shell=bash
# The helpers that every shell test library shares (tests/dist/lib.sh,
# tests/realtools/lib.sh). The sourcing library sets kind, the word that
# starts its skip messages, before it sources this file.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
suite=$(basename "$0" _test.sh)

# skip REASON: ends the test file as skipped (77), which CTest reports.
skip() {
  echo "$kind: SKIPPED $suite: $*" >&2
  exit 77
}

# expect WHAT ACTUAL EXPECTED: records a failure, with both texts, when they
# differ; the test goes on so that one run shows every difference.
expect() {
  if [ "$2" != "$3" ]; then
    failures=$((failures + 1))
    {
      echo "--- $1: expected"
      printf '%s\n' "$3" | cat -A
      echo "--- $1: actual"
      printf '%s\n' "$2" | cat -A
    } >&2
  fi
}

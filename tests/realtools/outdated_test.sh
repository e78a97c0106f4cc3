#!/usr/bin/env bash
# kel outdated against the real pacman and flatpak: a sandbox with newer
# packages and a published flatpak update, asked without touching its
# databases.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# kel_in_namespace ARGS...: kel as kel_run starts it, with the sandbox's
# pacman.conf, its streams left to the caller.
kel_in_namespace() {
  unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/pacman.conf && shift && exec "$@"' \
    sh "$KEL_SANDBOX/pacman/pacman.conf" "$KEL" "$@" </dev/null
}

publish() { "$root/scripts/sandbox" publish "$KEL_SANDBOX" 2>/dev/null; }

# The bytes of the sandbox's pacman databases, to see that nothing wrote them.
db_state() { (cd "$KEL_SANDBOX/pacman/db" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

test_outdated_asks_a_private_copy() {
  command -v fakeroot >/dev/null || skip "fakeroot is not installed (scripts/setup --sandbox installs it)"
  flatpak install -y sandbox org.kel.Notes >/dev/null
  publish
  local before
  before=$(db_state)

  kel_run outdated
  # flatpak's version of an update comes from appstream data it has not
  # fetched yet: the same version, so a new commit.
  expect_kel "outdated" 0 "[core] kel-base 1.0-1 -> 1.0-2
[core] zlite 1.1-1 -> 1.2-2
[flatpak] org.kel.Notes 2.1 -> new commit" ""
  expect "the system's databases after outdated" "$(db_state)" "$before"
  expect "a lock left behind" "$(ls "$KEL_SANDBOX/pacman/db")" "local
sync"
  expect "what outdated left in TMPDIR" "$(ls "${TMPDIR:-/tmp}" | grep -c '^kel-outdated\.' || true)" 0

  kel_run -Qu -q
  expect_kel "-Qu -q" 0 "kel-base
zlite
org.kel.Notes" ""

  # Two at once do not disturb each other.
  local first second
  kel_in_namespace outdated >"$scratch/first" 2>&1 &
  first=$!
  kel_in_namespace outdated >"$scratch/second" 2>&1 &
  second=$!
  wait "$first" || expect "first of two: exit status" $? 0
  wait "$second" || expect "second of two: exit status" $? 0
  expect "two at once: the first" "$(cat "$scratch/first")" "[core] kel-base 1.0-1 -> 1.0-2
[core] zlite 1.1-1 -> 1.2-2
[flatpak] org.kel.Notes 2.1 -> new commit"
  expect "two at once: the second" "$(cat "$scratch/second")" "$(cat "$scratch/first")"

  # Once upgraded, nothing is pending: no line, status 0.
  kel_run -i $'\n' update
  kel_run outdated
  expect_kel "outdated after the update" 0 "" ""
}

run_tests "$@"

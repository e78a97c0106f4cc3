#!/usr/bin/env bash
# kel in the sandbox as Arch's pacman.conf has it since pacman 7, which
# downloads as the system user alpm inside a Landlock sandbox: asked by root
# and by an ordinary user. A pacman older than 7 does not know the line and
# warns about it on every call, which kel shows once and goes on.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

publish() { "$root/scripts/sandbox" publish "$KEL_SANDBOX" 2>/dev/null; }

test_outdated_as_root_and_as_an_ordinary_user() {
  command -v fakeroot >/dev/null || skip "fakeroot is not installed (scripts/setup --sandbox installs it)"
  command -v setpriv >/dev/null || skip "setpriv is not installed"
  with_download_user
  publish
  local warnings pending="[core] kel-base 1.0-1 -> 1.0-2
[core] zlite 1.1-1 -> 1.2-2"
  warnings=$(pacman_warnings)
  kel_run outdated
  expect_kel "outdated as root" 0 "$pending" "$warnings"
  KEL_AS=$ORDINARY_USER kel_run outdated
  expect_kel "outdated as an ordinary user" 0 "$pending" "$warnings"
  KEL_AS=$ORDINARY_USER kel_run -Qu -q
  expect_kel "-Qu -q as an ordinary user" 0 "kel-base
zlite" "$warnings"
}

test_search_as_an_ordinary_user() {
  command -v setpriv >/dev/null || skip "setpriv is not installed"
  with_download_user
  KEL_AS=$ORDINARY_USER kel_run search notes
  expect_kel "search notes" 0 "[extra] notes 2.0-1
    Plain text notes, the pacman build
[flatpak] org.kel.Notes 2.1
    Plain text notes, the flatpak build" "$(pacman_warnings)"
}

test_install_and_update_download_as_alpm() {
  with_download_user
  local warnings
  warnings=$(pacman_warnings)
  kel_run -i $'\n' install hello
  expect "install hello: exit status" "$status" 0
  expect "install hello: kel's lines" "$(grep '^kel: ' <<<"$err" | grep -v SigLevel | grep -v 'Unsigned or untrusted' || true)" "$warnings"
  kel_run install org.kel.Paint
  expect "install org.kel.Paint: exit status" "$status" 0
  publish
  kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  expect "pacman state" "$(pacman_state)" "hello 2.12-2
kel-base 1.0-2
zlite 1.2-2"
  expect "flatpak apps" "$(flatpak list --app --columns=application,version)" "org.kel.Paint	1.2"
}

run_tests "$@"

#!/usr/bin/env bash
# kel outdated, list, info and clean, pacman's options and names refused
# where a command takes none, against the real pacman and flatpak.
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

test_list_installed_packages_and_apps() {
  kel_run list
  expect_kel "list" 0 "[core] kel-base 1.0-1
[core] zlite 1.1-1" ""
  flatpak install -y sandbox org.kel.Notes >/dev/null
  pacman -U --noconfirm "$(ls "$KEL_SANDBOX"/pacman/repos/extra/hello-*.pkg.tar.zst)" >/dev/null
  kel_run -Q
  expect_kel "-Q" 0 "[extra] hello 2.12-1
[core] kel-base 1.0-1
[core] zlite 1.1-1
[flatpak] org.kel.Notes 2.1" ""
  kel_run list -q
  expect_kel "list -q" 0 "hello
kel-base
zlite
org.kel.Notes" ""
}

test_info_for_each_source() {
  flatpak install -y sandbox org.kel.Notes >/dev/null
  kel_run info notes zlite sandbox-base
  expect_kel "info" 0 "[extra] notes 2.0-1
    Plain text notes, the pacman build
[flatpak] org.kel.Notes 2.1 (Notes, from sandbox) [installed: system]
    Plain text notes, the flatpak build
install would use: pacman (prefer = system)

[core] zlite 1.2-1 [installed: 1.1-1]
    Tiny compression library
install would use: pacman

[group] sandbox-base
    members: kel-base
install would use: pacman" ""

  KEL_PREFER=ask kel_run -Si paint nowhere
  expect_kel "-Si paint nowhere" 1 "[flatpak] org.kel.Paint 1.1 (Paint, from sandbox)
    Draw simple pictures
install would use: flatpak (org.kel.Paint)" "kel: \"nowhere\" is not in repos, aur-mirror, or flatpak."
}

test_clean_removes_an_orphan_and_an_unused_runtime() {
  pacman -S --asdeps --noconfirm hello >/dev/null
  flatpak install -y sandbox org.kel.Notes >/dev/null
  flatpak uninstall -y --no-related org.kel.Notes >/dev/null
  expect "before: the orphan" "$(pacman -Qdtq)" hello
  expect "before: the runtime" "$(flatpak_state)" "org.kel.Platform/$(uname -m)/1.0"

  kel_run -i $'y\n' clean
  expect "clean: exit status" "$status" 0
  # pacman repeats an answer that it reads from no terminal.
  expect "clean: pacman's question" "$(without_bars "$err")" ":: Do you want to remove these packages? [Y/n] y"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"
  expect "flatpak state" "$(flatpak_state)" ""

  kel_run clean
  expect_kel "clean with nothing to clean" 0 "" "kel: nothing to clean"
}

test_pacmans_options_reach_pacman() {
  # --needed skips what is there; --noconfirm asks nothing.
  kel_run install --needed --noconfirm kel-base
  expect "install --needed kel-base: exit status" "$status" 0
  expect "install --needed kel-base: stderr" "$err" "$PREFLIGHT
warning: kel-base-1.0-1 is up to date -- skipping"
  expect "install --needed kel-base: stdout" "$out" " there is nothing to do"

  kel_run -S hello --noconfirm
  expect "install hello --noconfirm: exit status" "$status" 0
  expect "install hello --noconfirm: stderr" "$err" "$PREFLIGHT"
  expect "pacman state" "$(pacman_state)" "hello 2.12-1
kel-base 1.0-1
zlite 1.1-1"

  kel_run remove --noconfirm hello
  expect "remove --noconfirm hello: exit status" "$status" 0
  expect "pacman state after remove" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"
}

test_update_takes_no_names() {
  kel_run update firefox
  expect_kel "update firefox" 2 "" \
    "kel: update takes no package names (it updates everything; to install one, kel install firefox)"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"
}

run_tests "$@"

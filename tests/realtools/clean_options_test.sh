#!/usr/bin/env bash
# kel clean, pacman's options and names refused where a command takes none,
# against the real pacman and flatpak.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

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

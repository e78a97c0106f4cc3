#!/usr/bin/env bash
# kel remove against the real pacman and flatpak.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

test_pacman_package_is_removed_when_pacman_is_told_yes() {
  # pacman asks on its standard error; the end of kel's input is no.
  kel_run remove kel-base
  expect "remove kel-base, input at its end: exit status" "$status" 1
  expect "remove kel-base, input at its end: stderr" "$err" \
    ":: Do you want to remove these packages? [Y/n] kel: remove failed: exit status 1"
  expect "pacman state after no" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"

  kel_run -i $'\n' -R kel-base
  expect "remove kel-base: exit status" "$status" 0
  expect "remove kel-base: stderr" "$err" ":: Do you want to remove these packages? [Y/n] "
  expect "pacman state after yes" "$(pacman_state)" "zlite 1.1-1"
}

test_flatpak_app_is_removed_by_its_id() {
  flatpak install -y sandbox org.kel.Paint >/dev/null
  # A name that is neither an installed id nor an installed app's display
  # name is installed nowhere.
  kel_run remove paintbrush
  expect_kel "remove paintbrush" 1 "" 'kel: "paintbrush" is not installed (via pacman or flatpak).'
  # A single uninstall prints no counter and no percentage, so kel draws
  # no bar at all.
  kel_run remove org.kel.Paint
  expect_kel "remove org.kel.Paint" 0 "" ""
  # The runtime stays, as flatpak leaves it.
  expect "flatpak state" "$(flatpak_state)" "org.kel.Platform/$(uname -m)/1.0"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"
}

test_pacman_side_wins_when_both_have_the_name() {
  # notes installed on both sides: pacman removes its package, and the
  # flatpak stays.
  pacman -S --noconfirm notes >/dev/null
  flatpak install -y sandbox org.kel.Notes >/dev/null
  kel_run -i $'\n' remove notes
  expect "remove notes: exit status" "$status" 0
  expect "pacman has no notes" "$(pacman -Qq)" "kel-base
zlite"
  expect "flatpak keeps org.kel.Notes" "$(flatpak list --app --columns=application)" org.kel.Notes
}

test_name_installed_nowhere() {
  # hello is in a repository but not installed: pacman -Qi and flatpak info
  # both fail for it.
  kel_run remove hello
  expect_kel "remove hello" 1 "" 'kel: "hello" is not installed (via pacman or flatpak).'
}

run_tests "$@"

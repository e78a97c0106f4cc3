#!/usr/bin/env bash
# kel update against the real pacman and flatpak: the system upgrade first,
# then every flatpak, after newer releases are published in the sandbox.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

publish() { "$root/scripts/sandbox" publish "$KEL_SANDBOX" 2>/dev/null; }

test_upgrades_pacman_then_flatpaks() {
  flatpak install -y sandbox org.kel.Notes >/dev/null
  local app runtime
  app=$(flatpak_commit org.kel.Notes)
  runtime=$(flatpak_commit org.kel.Platform)
  publish

  kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  # pacman asks once for the whole upgrade; flatpak's items are labelled
  # from its numbered table.
  expect "update: stderr" "$(without_bars "$err")" "$PREFLIGHT
:: Proceed with installation? [Y/n] "
  expect "update: bars" "$(bar_labels "$err")" "org.kel.Platform
org.kel.Notes"
  expect "update: pacman's own report" "$(grep -E '^(upgrading|installing) ' <<<"$out")" "upgrading kel-base...
upgrading zlite..."
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-2
zlite 1.2-2"
  [ "$(flatpak_commit org.kel.Notes)" != "$app" ] || expect "org.kel.Notes updated" "still at $app" "a new commit"
  [ "$(flatpak_commit org.kel.Platform)" != "$runtime" ] || expect "org.kel.Platform updated" "still at $runtime" "a new commit"

  # Nothing left to do: pacman asks nothing and flatpak reports no item.
  # (Whether pacman says each database is downloading or up to date
  # depends on file times, so only its last line is checked.)
  kel_run -Syu
  expect "-Syu with nothing to do: exit status" "$status" 0
  expect "-Syu with nothing to do: pacman's last line" "$(tail -n 1 <<<"$out")" " there is nothing to do"
  expect "-Syu with nothing to do: stderr" "$err" "$PREFLIGHT"
}

test_refused_upgrade_leaves_flatpaks_alone() {
  flatpak install -y sandbox org.kel.Notes >/dev/null
  local app
  app=$(flatpak_commit org.kel.Notes)
  publish

  # The end of kel's input answers pacman's question with no.
  kel_run update
  expect "update: exit status" "$status" 1
  expect "update: stderr" "$err" "$PREFLIGHT
:: Proceed with installation? [Y/n] kel: update failed: exit status 1"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"
  expect "org.kel.Notes commit" "$(flatpak_commit org.kel.Notes)" "$app"
}

run_tests "$@"

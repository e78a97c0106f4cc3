#!/usr/bin/env bash
# What the real pacman and flatpak say reaches the user, on machines as they
# really are: a sync database missing, flatpak not installed, a second remote,
# an app in both installations, a group, an older version installed, and
# pulls that flatpak reports little of or that fail.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

MISSING_EXTRA="kel: pacman: warning: database file for 'extra' does not exist (use '-Sy' to download)"

publish() { "$root/scripts/sandbox" publish "$KEL_SANDBOX" 2>/dev/null; }

test_a_missing_sync_database_is_no_not_found() {
  mv "$KEL_SANDBOX/pacman/db/sync/extra.db" "$scratch/extra.db"
  # flatpak's hit is still shown, then why pacman could not answer.
  kel_run search notes
  expect_kel "search notes" 1 "[flatpak] org.kel.Notes 2.1
    Plain text notes, the flatpak build" "$MISSING_EXTRA"
  # prefer is system, and pacman could not say whether it offers notes:
  # kel does not take the flatpak instead.
  kel_run install notes
  expect_kel "install notes" 1 "" "$PREFLIGHT
$MISSING_EXTRA"
  expect "flatpak state" "$(flatpak_state)" ""
  # A package of another repository is still found, with the warning.
  kel_run search kel-base
  expect_kel "search kel-base" 0 "[core] kel-base 1.0-1 [installed]
    Base files of the kel sandbox" "$MISSING_EXTRA"
}

test_an_invalid_regular_expression_is_reported() {
  kel_run search '('
  expect_kel "search (" 1 "" "kel: pacman: error: search failed: invalid regular expression"
}

test_without_flatpak_pacman_alone_answers() {
  local bin=$scratch/no-flatpak
  mkdir -p "$bin"
  ln -s "$KEL_SANDBOX/bin/pacman" "$KEL_SANDBOX/bin/sudo" "$bin/"
  publish
  KEL_PATH=$bin kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  expect "update: stderr" "$err" "$PREFLIGHT
:: Proceed with installation? [Y/n] "
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-2
zlite 1.2-2"
  KEL_PATH=$bin kel_run search notes
  expect_kel "search notes" 0 "[extra] notes 2.0-2
    Plain text notes, the pacman build" ""
  KEL_PATH=$bin kel_run -i $'\n' install notes
  expect "install notes: exit status" "$status" 0
  KEL_PATH=$bin kel_run remove org.kel.Notes
  expect_kel "remove org.kel.Notes" 1 "" "kel: \"org.kel.Notes\" is not installed (via pacman or flatpak)."
}

test_an_app_offered_by_a_second_remote_installs() {
  flatpak remote-add --no-gpg-verify mirror "file://$KEL_SANDBOX/flatpak/repo"
  flatpak update --appstream >/dev/null 2>&1
  local remotes
  remotes=$(flatpak search org.kel.Notes | cut -f 6)
  expect "remotes offering org.kel.Notes" "$(tr , '\n' <<<"$remotes" | sort | tr '\n' ' ')" "mirror sandbox "
  kel_run install org.kel.Notes
  expect "install org.kel.Notes: exit status" "$status" 0
  expect "install org.kel.Notes: stderr" "$(without_bars "$err")" "$PREFLIGHT"
  # The first remote of the row is the one installed from.
  expect "flatpak apps" "$(flatpak list --app --columns=application,origin)" "org.kel.Notes	${remotes%%,*}"
}

test_an_app_in_both_installations_is_removed_from_each() {
  flatpak remote-add --user --no-gpg-verify sandbox "file://$KEL_SANDBOX/flatpak/repo"
  flatpak install --system -y sandbox org.kel.Notes >/dev/null
  flatpak install --user -y sandbox org.kel.Notes >/dev/null
  kel_run remove org.kel.Notes
  expect "remove org.kel.Notes: exit status" "$status" 0
  expect "remove org.kel.Notes: stderr" "$(without_bars "$err")" ""
  expect "flatpak apps" "$(flatpak list --app --columns=application,installation)" ""
}

test_a_group_is_installed_with_pacman() {
  # pacman asks which members, then whether to go on: two empty lines.
  kel_run -i $'\n\n' install sandbox-base
  expect "install sandbox-base: exit status" "$status" 0
  expect "install sandbox-base: pacman's question" "$(grep -c 'in group sandbox-base' <<<"$out$err")" 1
}

test_an_installed_flatpak_is_marked_and_removed_by_its_display_name() {
  kel_run install paint
  expect "install paint: exit status" "$status" 0
  # A local pull reports little progress; what ended well ends at 100%.
  expect "install paint: bars" "$(bar_labels "$err")" "org.kel.Platform
org.kel.Paint"
  expect "install paint: bars end at 100%" "$(bar_ends "$err")" "100
100"
  kel_run search paint
  expect_kel "search paint" 0 "[flatpak] org.kel.Paint 1.1 [installed]
    Draw simple pictures" ""
  kel_run remove PAINT
  expect "remove PAINT: exit status" "$status" 0
  expect "remove PAINT: stderr" "$(without_bars "$err")" ""
  expect "flatpak apps" "$(flatpak list --app --columns=application)" ""
}

test_a_failing_pull_starts_its_error_on_a_line_of_its_own() {
  # A copy of the remote whose file objects are empty: the pull of the first
  # item fails after flatpak drew its bar.
  local broken=$KEL_SANDBOX/flatpak/broken object
  cp -a "$KEL_SANDBOX/flatpak/repo" "$broken"
  while IFS= read -r object; do : >"$object"; done < <(find "$broken/objects" -name '*.filez')
  flatpak remote-delete sandbox
  flatpak remote-add --no-gpg-verify broken "file://$broken"
  flatpak update --appstream >/dev/null 2>&1
  kel_run install org.kel.Paint
  expect "install from the broken remote: exit status" "$status" 1
  expect "flatpak's error on a line of its own" "$(grep -c '^error: Failed to install org.kel.Platform' <<<"$err")" 1
  expect "no message glued to a bar" "$(grep -c '%.*rror:' <<<"$err" || true)" 0
  expect "kel's last line" "$(tail -n 1 <<<"$err")" "kel: install failed: exit status 1"
}

test_a_single_ref_update_is_labelled_with_its_name() {
  flatpak install -y sandbox org.kel.Notes >/dev/null
  publish
  # With the runtime brought up to date, the app is the only ref to update.
  flatpak update -y org.kel.Platform >/dev/null
  kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  expect "update: bars" "$(bar_labels "$err")" org.kel.Notes
  expect "update: bars end at 100%" "$(bar_ends "$err")" 100
}

run_tests "$@"

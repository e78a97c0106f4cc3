#!/usr/bin/env bash
# kel install against the real pacman and flatpak: where a name is found,
# which side installs it, and what the worlds hold afterwards.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

test_pacman_question_is_answered_on_kels_input() {
  # pacman asks on its standard error and reads kel's standard input; at the
  # end of the input it takes the answer as no.
  kel_run install hello
  expect "install hello, input at its end: exit status" "$status" 1
  expect "install hello, input at its end: stderr" "$err" "$PREFLIGHT
:: Proceed with installation? [Y/n] kel: install failed: exit status 1"
  expect "pacman state after no" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"

  # An empty line is yes.
  kel_run -i $'\n' -S hello
  expect "install hello: exit status" "$status" 0
  expect "install hello: stderr" "$err" "$PREFLIGHT
:: Proceed with installation? [Y/n] "
  expect "install hello: pacman's own report" "$(grep -c '^installing hello\.\.\.$' <<<"$out")" 1
  expect "pacman state after yes" "$(pacman_state)" "hello 2.12-1
kel-base 1.0-1
zlite 1.1-1"
  expect "flatpak state" "$(flatpak_state)" ""
}

test_aur_mirror_package_brings_its_dependency() {
  kel_run -i $'\n' install aurtool
  expect "install aurtool: exit status" "$status" 0
  expect "pacman state" "$(pacman -Q aurtool libaurtool)" "aurtool 3.1-1
libaurtool 1.0-1"
  expect "libaurtool installed as a dependency" "$(pacman -Qqd)" libaurtool
}

test_flatpak_only_names_install_app_and_runtime() {
  # "paint" is the application's display name in another letter case; the
  # id is what gets installed, and the runtime comes along. Each item gets
  # its own bar line, labelled from flatpak's numbered table.
  kel_run install paint
  expect "install paint: exit status" "$status" 0
  expect "install paint: stdout" "$out" ""
  expect "install paint: stderr" "$(without_bars "$err")" "$PREFLIGHT"
  expect "install paint: bars" "$(bar_labels "$err")" "org.kel.Platform
org.kel.Paint"
  expect "flatpak state" "$(flatpak_state)" "org.kel.Paint/$(uname -m)/stable
org.kel.Platform/$(uname -m)/1.0"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
zlite 1.1-1"

  # With the runtime there, flatpak has one item and prints no counter: the
  # bar carries the id that kel installs.
  kel_run install org.kel.Notes
  expect "install org.kel.Notes: exit status" "$status" 0
  expect "install org.kel.Notes: bars" "$(bar_labels "$err")" org.kel.Notes
  expect "flatpak apps" "$(flatpak list --app --columns=application)" "org.kel.Notes
org.kel.Paint"
}

test_name_offered_by_both_follows_prefer() {
  # notes is a pacman package in [extra] and the display name of the
  # flatpak org.kel.Notes. prefer | input | side installed | stdout
  local prompt='"notes" is available from both sources:
  [s] system (pacman/aur-mirror) from extra, version 2.0-1
  [f] flatpak (org.kel.Notes) from sandbox, version 2.1
Install from? [s/f]: '
  local rows=(
    "|\n|pacman|"
    "system|\n|pacman|"
    "flatpak||flatpak|"
    # The setting is not case-folded: Flatpak means the system side.
    "Flatpak|\n|pacman|"
    "ask|f\n|flatpak|$prompt"
    "ask| FLATPAK \n|flatpak|$prompt"
    # kel reads its answer and no further, so pacman gets the next line.
    "ask|s\n\n|pacman|$prompt"
  )
  local row prefer input side stdout
  for row in "${rows[@]}"; do
    IFS='|' read -r prefer input side stdout <<<"$row"
    stdout=${row#*|*|*|}
    printf -v input '%b' "$input"
    KEL_PREFER=$prefer kel_run -i "$input" install notes
    local what="install notes with prefer=${prefer:-(unset)}"
    expect "$what: exit status" "$status" 0
    if [ "$side" = pacman ]; then
      expect "$what: pacman has it" "$(pacman -Q notes 2>&1)" "notes 2.0-1"
      expect "$what: flatpak has nothing" "$(flatpak_state)" ""
      expect "$what: stdout starts with the prompt" "${out:0:${#stdout}}" "$stdout"
      pacman -R --noconfirm notes >/dev/null
    else
      expect "$what: flatpak has it" "$(flatpak list --app --columns=application)" org.kel.Notes
      expect "$what: pacman has not" "$(pacman -Q notes 2>&1)" "error: package 'notes' was not found"
      expect "$what: stdout" "$out" "$stdout"
      # Uninstall everything, runtime too, so each row starts afresh.
      flatpak uninstall -y --all >/dev/null
    fi
  done
}

test_unknown_name_is_found_nowhere() {
  kel_run install nothing-like-this
  expect_kel "install nothing-like-this" 1 "" "$PREFLIGHT
kel: \"nothing-like-this\" is not in repos, aur-mirror, or flatpak.
If it is an AUR package, add it to your mirror:
  kel mirror add nothing-like-this"
}

run_tests "$@"

#!/usr/bin/env bash
# kel for a user who speaks German: pacman and flatpak translate what they
# print, yet the installed mark and the bar labels must survive, because
# kel reads its children's output in the C locale.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# Builds de_DE.UTF-8 inside the test's scratch directory (LOCPATH), so the
# machine's own locales stay as they are, and switches this shell to it.
speak_german() {
  command -v localedef >/dev/null || skip "localedef is not installed"
  [ -e /usr/share/i18n/locales/de_DE ] || skip "no de_DE locale source (scripts/setup --sandbox installs locales)"
  [ -d /usr/lib/locale/C.utf8 ] || skip "no C.UTF-8 locale in /usr/lib/locale"
  mkdir -p "$scratch/locale"
  localedef -i de_DE -f UTF-8 "$scratch/locale/de_DE.UTF-8" 2>/dev/null || true
  [ -e "$scratch/locale/de_DE.UTF-8/LC_CTYPE" ] || skip "localedef could not build de_DE.UTF-8"
  # With LOCPATH set, the C library looks for every locale there, kel's C.UTF-8 too.
  cp -r /usr/lib/locale/C.utf8 "$scratch/locale/C.UTF-8"
  export LOCPATH=$scratch/locale
  # bash itself cannot see the new locales and says so; its children can.
  { export LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de; } 2>/dev/null
}

test_german_marks_and_bars_survive() {
  speak_german
  # The test means something only where pacman does speak German here.
  case "$(pacman -Ss zlite)" in
  *Installiert*) ;;
  *) skip "pacman prints no German here (no translation installed)" ;;
  esac

  kel_run search zlite
  expect_kel "search zlite in German" 0 "[core] zlite 1.2-1 [installed: 1.1-1]
    Tiny compression library" ""

  kel_run install paint
  expect "install paint in German: exit status" "$status" 0
  expect "install paint in German: bars" "$(bar_labels "$err")" "org.kel.Platform
org.kel.Paint"
}

run_tests "$@"

#!/usr/bin/env bash
# kel search reads what the real pacman -Ss and flatpak search print.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

test_hits_from_both_worlds() {
  # term | what kel prints
  local rows=(
    # pacman and flatpak both know notes; pacman's hits come first.
    "notes|[extra] notes 2.0-1
    Plain text notes, the pacman build
[flatpak] org.kel.Notes 2.1
    Plain text notes, the flatpak build"
    # pacman marks a package whose repository version is newer as
    # "[installed: 1.1-1]", and so does kel.
    "zlite|[core] zlite 1.2-1 [installed: 1.1-1]
    Tiny compression library"
    # The group between version and mark, "(sandbox-base)", is not shown.
    "kel-base|[core] kel-base 1.0-1 [installed]
    Base files of the kel sandbox"
    "aurtool|[aur-mirror] aurtool 3.1-1
    An AUR helper from the mirror
[aur-mirror] libaurtool 1.0-1
    Support library of aurtool"
    # flatpak matches the term in ids too, and lists in its own order.
    "org.kel|[flatpak] org.kel.Paint 1.1
    Draw simple pictures
[flatpak] org.kel.Notes 2.1
    Plain text notes, the flatpak build"
  )
  local row term
  for row in "${rows[@]}"; do
    term=${row%%|*}
    kel_run search "$term"
    expect_kel "search $term" 0 "${row#*|}" ""
  done
  # pacman exits 1 with nothing and flatpak prints "No matches found": kel
  # says so where a count of the results does not see it.
  kel_run search nothing-like-this
  expect_kel "search nothing-like-this" 0 "" "kel: no results"
  kel_run -Ss Notes
  expect_kel "-Ss Notes" 0 "[extra] notes 2.0-1
    Plain text notes, the pacman build
[flatpak] org.kel.Notes 2.1
    Plain text notes, the flatpak build" ""
}

test_descriptions_stay_whole_with_columns_exported() {
  # pacman wraps descriptions to COLUMNS even on a pipe; kel's pacman gets
  # no COLUMNS.
  local columns
  for columns in 30 40; do
    COLUMNS=$columns LINES=10 kel_run search aurtool
    expect_kel "search with COLUMNS=$columns" 0 "[aur-mirror] aurtool 3.1-1
    An AUR helper from the mirror
[aur-mirror] libaurtool 1.0-1
    Support library of aurtool" ""
  done
}

run_tests "$@"

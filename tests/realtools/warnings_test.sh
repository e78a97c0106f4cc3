#!/usr/bin/env bash
# pacman's warnings and errors as kel reads them, on every version: a
# warning is shown (once) and decides nothing, but for a sync database that
# is missing; an error line is a failure whatever pacman's exit status.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# A directive pacman does not know: it warns about it on every call.
unknown_directive() {
  sed -i 's/^Architecture = auto$/&\nNoSuchDirective = yes/' "$KEL_SANDBOX/pacman/pacman.conf"
}

# Entries of [extra] with a key pacman does not know: pacman 7 warns about
# each on every run that reads the database; 6.0 says nothing.
unknown_key() {
  local db=$KEL_SANDBOX/pacman/db/sync/extra.db work=$scratch/extra-db desc
  mkdir -p "$work"
  bsdtar -xf "$db" -C "$work"
  for desc in "$work"/*/desc; do printf '%%NOSUCHKEY%%\nvalue\n\n' >>"$desc"; done
  (cd "$work" && bsdtar -czf "$db" -- *)
}

test_a_warning_on_every_call_decides_nothing() {
  local setup
  for setup in unknown_directive unknown_key; do
    "$setup"
    local warnings
    warnings=$(pacman -Si -- nosuch 2>&1 >/dev/null | grep '^warning: ' | sed 's/^/kel: pacman: /' || true)
    kel_run info sandbox-base
    expect_kel "$setup: info of a group" 0 "[group] sandbox-base
    members: kel-base
install would use: pacman" "$warnings"
    kel_run info paint
    expect_kel "$setup: info of a flatpak-only app" 0 "[flatpak] org.kel.Paint 1.1 (Paint, from sandbox)
    Draw simple pictures
install would use: flatpak (org.kel.Paint)" "$warnings"
    kel_run info nowhere
    expect_kel "$setup: info of a name nobody offers" 1 "" "$warnings${warnings:+
}kel: \"nowhere\" is not in repos, aur-mirror, or flatpak."
    kel_run list
    expect "$setup: list: exit status" "$status" 0
  done
  # Both at once, and a group installed past them.
  kel_run -i $'\n\n' install --noconfirm sandbox-base
  expect "install --noconfirm sandbox-base: exit status" "$status" 0
  # kel's line once; pacman says it again as it installs.
  expect "install --noconfirm sandbox-base: kel's warning once" \
    "$(grep -c "^kel: pacman: warning: .*directive 'NoSuchDirective'" <<<"$err")" 1
}

test_a_flatpak_only_name_is_no_group() {
  kel_run install org.kel.Paint
  expect "install org.kel.Paint: exit status" "$status" 0
  expect "install org.kel.Paint: stderr" "$(without_bars "$err")" "$PREFLIGHT"
  expect "flatpak apps" "$(flatpak list --app --columns=application)" "org.kel.Paint"
}

test_info_says_why_pacman_could_not_answer() {
  mv "$KEL_SANDBOX/pacman/db/sync/extra.db" "$scratch/extra.db"
  kel_run info hello
  expect_kel "info hello without [extra]" 1 "" \
    "kel: pacman: warning: database file for 'extra' does not exist (use '-Sy' to download)"
}

test_a_failing_flatpak_is_no_not_offered() {
  # A flatpak whose search fails: info and install must not say "not
  # offered", nor take pacman's answer alone.
  local bin=$scratch/failing-flatpak
  mkdir -p "$bin"
  ln -s "$KEL_SANDBOX/bin/pacman" "$KEL_SANDBOX/bin/sudo" "$bin/"
  printf '#!/bin/sh\necho "error: No remote refs found for ‘broken’" >&2\nexit 1\n' >"$bin/flatpak"
  chmod +x "$bin/flatpak"
  local name
  for name in paint hello; do
    KEL_PATH=$bin kel_run info "$name"
    expect "info $name with a failing flatpak: exit status" "$status" 1
    expect "info $name with a failing flatpak: last line" "$(tail -n 1 <<<"$err")" \
      "kel: flatpak: error: No remote refs found for ‘broken’"
  done
}

test_an_unreadable_sync_database_is_a_failure() {
  pacman -U --noconfirm "$(ls "$KEL_SANDBOX"/pacman/repos/extra/hello-*.pkg.tar.zst)" >/dev/null
  printf 'garbage\n' >"$KEL_SANDBOX/pacman/db/sync/extra.db"
  # pacman -Sl says so and ends with 0: kel does not call hello local.
  kel_run list
  expect "list: exit status" "$status" 1
  expect "list: no package labelled local" "$(grep -c '^\[local\]' <<<"$out" || true)" 0
  expect "list: the error" "$(grep -c "^kel: pacman: error: could not read db 'extra'" <<<"$err")" 1
  if command -v fakeroot >/dev/null; then
    kel_run outdated
    expect "outdated: exit status" "$status" 1
    expect "outdated: the error" "$(grep -c "^kel: pacman: error: could not read db 'extra'" <<<"$err")" 1
  fi
}

test_an_orphan_with_a_capital_letter_is_cleaned() {
  local work=$scratch/MyLib
  mkdir -p "$work/usr/share/MyLib"
  echo MyLib >"$work/usr/share/MyLib/NAME"
  printf 'pkgname = MyLib\npkgbase = MyLib\npkgver = 1.0-1\npkgdesc = A library with a capital letter\narch = any\nsize = 6\n' \
    >"$work/.PKGINFO"
  (cd "$work" && bsdtar --zstd -cf "$scratch/MyLib-1.0-1-any.pkg.tar.zst" .PKGINFO usr)
  pacman -U --noconfirm --asdeps "$scratch/MyLib-1.0-1-any.pkg.tar.zst" >/dev/null
  kel_run -i $'\n' clean
  expect "clean: exit status" "$status" 0
  expect "MyLib after clean" "$(pacman -Qq MyLib 2>/dev/null || true)" ""
}

run_tests "$@"

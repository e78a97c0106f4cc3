#!/usr/bin/env bash
# kel list and kel info against the real pacman and flatpak.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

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

run_tests "$@"

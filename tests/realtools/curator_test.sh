#!/usr/bin/env bash
# kel mirror check and kel mirror missing against the real pacman: a
# package built by hand and installed with pacman -U, packages from the
# sandbox's [aur-mirror], and the allowlist checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# install_foreign NAME: builds NAME as no repository carries it and
# installs it with pacman -U, as a package built by hand would be.
install_foreign() {
  local name=$1 work=$scratch/build/$1
  mkdir -p "$work/usr/share/$name"
  echo "$name 1.0-1" >"$work/usr/share/$name/VERSION"
  cat >"$work/.PKGINFO" <<EOF
pkgname = $name
pkgbase = $name
pkgver = 1.0-1
pkgdesc = Built by hand, in no repository
url = https://example.invalid/$name
builddate = $(date +%s)
packager = kel tests <tests@example.invalid>
size = $(stat -c %s "$work/usr/share/$name/VERSION")
arch = any
license = MIT
EOF
  (cd "$work" && bsdtar --zstd -cf "$scratch/$name-1.0-1-any.pkg.tar.zst" .PKGINFO usr)
  pacman -U --noconfirm "$scratch/$name-1.0-1-any.pkg.tar.zst" >/dev/null
}

test_missing_names_the_foreign_package_and_the_unpublished_one() {
  install_foreign handbuilt
  # From [aur-mirror]: installed, but in a sync database, so not foreign.
  pacman -S --noconfirm aurtool >/dev/null
  # aurview is approved, but the mirror has not built it.
  kel_run mirror add aurview
  expect "mirror add aurview" "$status" 0
  kel_run mirror missing
  expect_kel "mirror missing" 0 "handbuilt" "kel: approved, not yet published:
  aurview"

  # The answer feeds mirror add; once approved, the package is no longer
  # missing, but the mirror has yet to publish it.
  echo "handbuilt:" >>"$KEL_SANDBOX/aur/depends"
  kel_run mirror missing
  # Split into words as kel mirror add $(kel mirror missing) splits them.
  # shellcheck disable=SC2086
  kel_run mirror add $out
  expect_kel "mirror add \$(kel mirror missing)" 0 "added 1 package(s) to the allowlist; review with git diff and push
  handbuilt" ""
  kel_run mirror missing
  expect_kel "mirror missing after add" 0 "" "kel: approved, not yet published:
  aurview
  handbuilt"
}

test_missing_with_nothing_foreign() {
  # pacman -Qmq finds nothing and ends with 1; kel says nothing either.
  kel_run mirror missing
  expect_kel "mirror missing" 0 "" ""
}

test_missing_without_the_mirror_repository() {
  install_foreign handbuilt
  sed -i '/^\[aur-mirror\]/,$d' "$KEL_SANDBOX/pacman/pacman.conf"
  kel_run mirror missing
  expect_kel "mirror missing" 0 "handbuilt" \
    "kel: pacman has no repository [aur-mirror]; cannot tell what it has published"
}

test_check_the_checkout() {
  local allowlist=$HOME/ArgoCD/applications/aur-mirror/allowlist.yaml
  kel_run mirror check --offline
  expect_kel "mirror check --offline" 0 "no problems in $allowlist" ""
  kel_run mirror check
  expect_kel "mirror check" 0 "no problems in $allowlist" ""

  # A teammate's merge: an orphan, a note with a typo, a name the AUR lacks.
  cat >>"$allowlist" <<'EOF'
      - name: libold
        approved: true
        note: dependency
      - name: libview
        approved: true
        note: dependecy
      - name: gone
        approved: true
        note: explicit
EOF
  kel_run mirror check --offline
  expect_kel "mirror check --offline" 1 "$allowlist:18: libview: note is dependecy, not explicit or dependency
1 problem(s) in $allowlist" ""
  # The sandbox's aur fails for a name it does not know, as aurutils does.
  kel_run mirror check
  expect_kel "mirror check" 1 "$allowlist:18: libview: note is dependecy, not explicit or dependency" \
    "kel: aur closure resolution failed: exit status 1: aur (sandbox): package not found in the AUR: gone"
  sed -i '/- name: gone/,$d' "$allowlist"
  kel_run mirror check
  expect_kel "mirror check" 1 "$allowlist:13: orphan libold: no explicit entry needs it
$allowlist:18: libview: note is dependecy, not explicit or dependency
2 problem(s) in $allowlist" ""
  expect "check leaves the checkout" "$(git -C "$HOME/ArgoCD" status --porcelain)" " M applications/aur-mirror/allowlist.yaml"
}

run_tests "$@"

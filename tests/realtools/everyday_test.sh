#!/usr/bin/env bash
# The every-day helpers against the real pacman and flatpak: --json of the
# listings, the .pacnew that an update leaves, keyrings first.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# extra_package NAME VERSION [FILE CONTENT]: publishes a package in [extra],
# with FILE (under etc/) as a backup file holding CONTENT when given.
extra_package() {
  local name=$1 version=$2 file=${3:-} content=${4:-}
  local work=$scratch/$name-$version repo=$KEL_SANDBOX/pacman/repos/extra
  mkdir -p "$work/usr/share/$name"
  echo "$name $version" >"$work/usr/share/$name/VERSION"
  {
    echo "pkgname = $name"
    echo "pkgbase = $name"
    echo "pkgver = $version"
    echo "pkgdesc = $name for the every-day tests"
    echo "builddate = $(date +%s)"
    echo "packager = kel sandbox <sandbox@example.invalid>"
    echo "size = 16"
    echo "arch = any"
    [ -z "$file" ] || echo "backup = etc/$file"
  } >"$work/.PKGINFO"
  local dirs=usr
  if [ -n "$file" ]; then
    mkdir -p "$work/etc"
    echo "$content" >"$work/etc/$file"
    dirs="usr etc"
  fi
  # shellcheck disable=SC2086
  (cd "$work" && bsdtar --zstd -cf "$repo/$name-$version-any.pkg.tar.zst" .PKGINFO $dirs)
  local db=$repo/extra.db.tar.gz before
  before=$(stat -c %Y "$db")
  repo-add -q "$db" "$repo/$name-$version-any.pkg.tar.zst"
  # pacman fetches a file:// database only when it is newer to the second.
  [ "$(stat -c %Y "$db")" -gt "$before" ] || touch -d "@$((before + 1))" "$db" "${db%.db.tar.gz}.files.tar.gz"
}

test_json_of_the_listings() {
  flatpak install -y sandbox org.kel.Notes >/dev/null
  kel_run search --json notes
  expect_kel "search --json" 0 "$(cat "$(dirname "$0")/everyday/search.json")" ""
  kel_run list --json
  expect_kel "list --json" 0 "$(cat "$(dirname "$0")/everyday/list.json")" ""
  kel_run outdated --json
  expect_kel "outdated --json" 0 "$(cat "$(dirname "$0")/everyday/outdated.json")" ""
  kel_run info --json notes sandbox-base
  expect_kel "info --json" 0 "$(cat "$(dirname "$0")/everyday/info.json")" ""
}

test_an_edited_backup_file_leaves_a_pacnew() {
  extra_package demo 1-1 demo.conf original
  pacman -Sy >/dev/null
  pacman -S --noconfirm demo >/dev/null
  echo "edited by the user" >>"$KEL_SANDBOX/pacman/root/etc/demo.conf"
  : >"$KEL_SANDBOX/pacman/root/etc/older.conf.pacsave"
  extra_package demo 2-1 demo.conf changed
  kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  expect "update: what it left" "$(grep -A3 '^kel: pacman left' <<<"$(without_bars "$err")")" \
    "kel: pacman left configuration files to merge (review them with \`sudo pacdiff\`, from pacman-contrib):
  $KEL_SANDBOX/pacman/root/etc/demo.conf.pacnew
kel: and 1 older .pacnew/.pacsave file under $KEL_SANDBOX/pacman/root/etc"
  expect "the user's file" "$(cat "$KEL_SANDBOX/pacman/root/etc/demo.conf")" "original
edited by the user"
}

test_a_pending_keyring_goes_first() {
  extra_package sandbox-keyring 1-1
  pacman -Sy >/dev/null
  pacman -S --noconfirm sandbox-keyring >/dev/null
  extra_package sandbox-keyring 2-1
  # Each pacman reads its answer from a buffer of its own, so --noconfirm
  # answers both.
  kel_run update --noconfirm
  expect "update: exit status" "$status" 0
  expect "update: its line" "$(grep '^kel: updating' <<<"$err")" \
    "kel: updating sandbox-keyring first, so that the packages signed with newer keys can be checked"
  # The keyring's transaction comes before the rest of the upgrade.
  expect "pacman's log" "$(grep -oE 'upgraded (sandbox-keyring|zlite)' "$KEL_SANDBOX/pacman/pacman.log")" \
    "upgraded sandbox-keyring
upgraded zlite"
  expect "pacman state" "$(pacman_state)" "kel-base 1.0-1
sandbox-keyring 2-1
zlite 1.2-1"
}

run_tests "$@"

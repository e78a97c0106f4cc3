#!/usr/bin/env bash
# The README's first command on a machine that has nothing of the build:
# scripts/run --help in a fresh copy of the Debian root that
# scripts/debian-root makes (a minbase system with pacman, flatpak and git,
# without cmake, make or a compiler), from the tarball of this checkout.
# setup must install everything the build needs, build kel and print its
# help. With KEL_BARE_TEST=all, scripts/test follows in the same root.
#
# The copy is an overlay above the cached root, gone when the test ends: the
# root itself is never written. Downloads the build's packages from the
# Debian mirror (some 60, a few minutes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root (chroot and mounts)"
debian=$("$root/scripts/debian-root" --path)
[ -f "$debian/.kel-root-ready" ] || skip "no Debian root in $debian (scripts/setup --sandbox makes it)"
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "$root is not a git checkout, which scripts/dist packs"
command -v unshare >/dev/null || skip "unshare is not installed"

tarball=$("$root/scripts/dist" "$scratch")
mkdir -p "$scratch/upper/root" "$scratch/work" "$scratch/merged"
tar -xzf "$tarball" -C "$scratch/upper/root"
mv "$scratch/upper/root/kel-$KEL_VERSION" "$scratch/upper/root/kel"

# in_root COMMAND: runs a shell line in /root/kel of the overlaid root, with
# the environment of a fresh login.
in_root() {
  unshare --mount --propagation private bash -ec '
    scratch=$1 debian=$2 line=$3
    merged=$scratch/merged
    mount -t overlay kel-bare -o "lowerdir=$debian,upperdir=$scratch/upper,workdir=$scratch/work" "$merged"
    mount -t proc proc "$merged/proc"
    mount --rbind /dev "$merged/dev"
    mount -t tmpfs tmpfs "$merged/tmp"
    cp /etc/resolv.conf "$merged/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$merged" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM=dumb bash -c "cd /root/kel && $line"
  ' in-root "$scratch" "$debian" "$1"
}

in_root true 2>"$scratch/mount.err" || skip "cannot mount an overlay of $debian here: $(head -n 1 "$scratch/mount.err")"
for tool in cmake make g++; do
  [ -z "$(in_root "command -v $tool" 2>/dev/null)" ] || skip "$debian already has $tool, so it is no bare machine"
done

status=0
in_root "scripts/run --help" >"$scratch/run.out" 2>"$scratch/run.err" || status=$?
if grep -q "^setup: installing" "$scratch/run.err" && [ "$status" -eq 3 ]; then
  skip "setup could not install the build's packages (no network to the Debian mirror?): $(tail -n 1 "$scratch/run.err")"
fi
expect "scripts/run --help: exit status" "$status" "0"
[ "$status" -eq 0 ] || cat "$scratch/run.err" >&2
expect "scripts/run --help: the help" "$(cat "$scratch/run.out")" "$("$KEL" --help)"
expect "setup said what it installs" "$(grep -c '^setup: installing cmake make g++ ' "$scratch/run.err")" "1"
# A second run finds everything there and builds nothing new.
status=0
in_root "scripts/run --version" >"$scratch/again.out" 2>"$scratch/again.err" || status=$?
expect "scripts/run --version, again" "$status: $(cat "$scratch/again.out")" "0: kel $KEL_VERSION"
expect "what the second run printed on stderr" "$(cat "$scratch/again.err")" ""

if [ "${KEL_BARE_TEST:-}" = all ]; then
  status=0
  in_root "scripts/test" >"$scratch/test.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || tail -n 100 "$scratch/test.log" >&2
  expect "scripts/test: exit status" "$status" "0"
fi
finish

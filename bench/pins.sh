#!/usr/bin/env bash
# Prints what kel mirror check costs on 2,000 pinned entries, one package
# base each, against the tests' AUR stand-in on 127.0.0.1: the RPC requests
# and git fetches of a first check (an empty cache), of a second (nothing
# moved) and of one after pushes to five bases, each with its wall time.
# Usage: bench/pins.sh BUILD_DIR (where kel is built). KEL_BENCH_SEED=1
# fills kel's cache with the clones first, for the figures of a warm cache
# where cloning thousands of bases would take long.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kel="$(cd "${1:-$root/build}" && pwd)/kel"
n=${KEL_BENCH_PINS:-2000}
python=$(command -v /usr/bin/python3 || command -v python3)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kel-pins.XXXXXX")
trap 'kill "$server" 2>/dev/null || true; rm -rf "$tmp"' EXIT
aur=$tmp/aur
mkdir -p "$aur/rpc" "$aur/git" "$tmp/bin" "$tmp/cache"
export GIT_CONFIG_NOSYSTEM=1 HOME=$tmp
g() { git -c user.name=b -c user.email=b@example.org "$@"; }

# One package base, copied for every name: the copies are the same history.
g init -q -b master "$tmp/work"
printf 'pkgname=p\n' >"$tmp/work/PKGBUILD"
g -C "$tmp/work" add -A && g -C "$tmp/work" commit -qm 1
g clone -q --bare "$tmp/work" "$aur/git/template.git"
git --git-dir="$aur/git/template.git" update-server-info
commit=$(git -C "$tmp/work" rev-parse HEAD)
now=$(date +%s)
{
  echo "packages:"
  for i in $(seq 1 "$n"); do
    cp -r "$aur/git/template.git" "$aur/git/p$i.git"
    printf '{"Name": "p%s", "PackageBase": "p%s", "Maintainer": "m", "LastModified": %s}' "$i" "$i" "$now" >"$aur/rpc/p$i.json"
    printf '  - name: p%s\n    approved: true\n    note: explicit\n    commit: %s\n    maintainer: m\n' "$i" "$commit"
  done
} >"$tmp/allowlist.yaml"
ln -s "$(command -v git)" "$tmp/bin/git"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/pacman"
printf '#!/bin/sh\nshift 3\nprintf "%%s\\n" "$@"\n' >"$tmp/bin/aur"
chmod +x "$tmp/bin/pacman" "$tmp/bin/aur"

"$python" "$root/tests/support/aur_standin.py" "$aur" &
server=$!
while [ ! -f "$aur/port" ]; do sleep 0.05; done
export KEL_AUR_URL="http://127.0.0.1:$(cat "$aur/port")" KEL_ALLOWLIST=$tmp/allowlist.yaml XDG_CACHE_HOME=$tmp/cache

run() {
  rm -f "$aur/requests.log"
  local start end
  start=$(date +%s.%N)
  env PATH="$tmp/bin" "$kel" mirror check >"$tmp/out" || true
  end=$(date +%s.%N)
  printf '%s: %s RPC requests, %s git fetches, %.2f s; %s\n' "$1" \
    "$(grep -c '^rpc' "$aur/requests.log")" "$(grep -c '/info/refs$' "$aur/requests.log" || true)" \
    "$(echo "$end - $start" | bc)" "$(tail -n 1 "$tmp/out")"
}
if [ -n "${KEL_BENCH_SEED:-}" ]; then
  for i in $(seq 1 "$n"); do
    cp -r "$aur/git/template.git" "$tmp/cache/kel/aur/p$i.git" 2>/dev/null ||
      { mkdir -p "$tmp/cache/kel/aur" && cp -r "$aur/git/template.git" "$tmp/cache/kel/aur/p$i.git"; }
  done
  sleep 1
  touch $(printf "$tmp/cache/kel/aur/p%s.git/FETCH_HEAD " $(seq 1 "$n"))
else
  run "first check, empty cache"
fi
sleep 1
run "second check, nothing moved"
for i in 1 2 3 4 5; do
  g -C "$tmp/work" commit -q --allow-empty -m "moved $i"
  g -C "$tmp/work" push -q --force "$aur/git/p$i.git" master
  git --git-dir="$aur/git/p$i.git" update-server-info
  printf '{"Name": "p%s", "PackageBase": "p%s", "Maintainer": "m", "LastModified": %s}' "$i" "$i" "$(date +%s)" >"$aur/rpc/p$i.json"
done
run "after pushes to 5 bases"

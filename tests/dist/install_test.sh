#!/usr/bin/env bash
# `cmake --install` of the build into a staging directory, as a package's
# build does: the tree, the modes and the contents of what it lays out.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

dest=$scratch/dest
DESTDIR=$dest cmake --install "$KEL_BUILD_DIR" --prefix /usr >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  exit 1
}

expect "installed files" "$(cd "$dest" && find . ! -type d -printf '%m %p\n' | LC_ALL=C sort -k2)" \
  "755 ./usr/bin/kel
644 ./usr/share/bash-completion/completions/kel
644 ./usr/share/doc/kel/README.md
644 ./usr/share/fish/vendor_completions.d/kel.fish
644 ./usr/share/man/man1/kel.1
644 ./usr/share/zsh/site-functions/_kel"

expect "installed kel --version" "$("$dest/usr/bin/kel" --version)" "kel $KEL_VERSION"
expect "the manual page's title line" "$(grep '^\.TH' "$dest/usr/share/man/man1/kel.1")" \
  ".TH KEL 1 $(sed -n 's/^\.TH KEL 1 \([0-9-]*\) .*/\1/p' "$root/doc/kel.1.in") \"kel $KEL_VERSION\" \"User Commands\""
expect "placeholders left in the manual page" "$(grep -o '@[A-Z_]*@' "$dest/usr/share/man/man1/kel.1" || true)" ""
for pair in completions/kel.bash:usr/share/bash-completion/completions/kel \
  completions/_kel:usr/share/zsh/site-functions/_kel \
  completions/kel.fish:usr/share/fish/vendor_completions.d/kel.fish \
  README.md:usr/share/doc/kel/README.md; do
  cmp -s "$root/${pair%%:*}" "$dest/${pair#*:}" || expect "$dest/${pair#*:}" "differs" "a copy of ${pair%%:*}"
done
finish

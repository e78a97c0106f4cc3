#!/usr/bin/env bash
# packaging/arch/PKGBUILD through makepkg: its .SRCINFO, and the package it
# builds from the tarball of this checkout (scripts/dist), with check()
# running the tests, as an unprivileged user as makepkg demands. Debian has
# no namcap, so the rules of it that apply to kel are checked here by hand.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

command -v makepkg >/dev/null || skip "makepkg is not installed (scripts/setup --sandbox installs it)"
command -v bsdtar >/dev/null || skip "bsdtar is not installed (scripts/setup --sandbox installs it)"
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "$root is not a git checkout, which scripts/dist packs"

# makepkg refuses to run as root: root runs it as nobody, in a directory of
# nobody's own.
as_builder=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || skip "needs setpriv to run makepkg as an unprivileged user"
  as_builder=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
work=$scratch/pkg
mkdir -p "$work/home"
# scripts/dist writes the PKGBUILD beside the tarball, with the tarball's sum.
tarball=$("$root/scripts/dist" "$work")
expect "the PKGBUILD's sha256sums" "$(sed -n 's/^sha256sums=//p' "$work/PKGBUILD")" \
  "('$(sha256sum "$tarball" | cut -d ' ' -f 1)')"
expect "a second tarball of the same tree" "$("$root/scripts/dist" "$scratch" >/dev/null && cmp "$scratch/$(basename "$tarball")" "$tarball" && echo same)" "same"
chmod 755 "$scratch"
[ "${#as_builder[@]}" -eq 0 ] || chown -R 65534:65534 "$work"

# makepkg_in_work ARGS...: makepkg in the work directory, everything it
# writes kept there.
makepkg_in_work() {
  (cd "$work" && env HOME="$work/home" BUILDDIR="$work/build" PKGDEST="$work/out" SRCDEST="$work" \
    SRCPKGDEST="$work/out" LOGDEST="$work" MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" \
    "${as_builder[@]}" makepkg "$@")
}

srcinfo=$(makepkg_in_work --printsrcinfo) || {
  echo "pkgbuild: makepkg --printsrcinfo failed" >&2
  exit 1
}
field() { sed -n "s/^[[:space:]]*$1 = //p" <<<"$srcinfo" | paste -sd ' '; }
expect "pkgname" "$(field pkgname)" "kel"
expect "pkgver, the project's version" "$(field pkgver)" "$KEL_VERSION"
expect "license" "$(field license)" "MIT"
expect "the tarball scripts/dist makes" "$(field source)" "kel-$KEL_VERSION.tar.gz"
for key in pkgdesc url arch; do
  [ -n "$(field "$key")" ] || expect "the PKGBUILD's $key" "(none)" "a value"
done
expect "makedepends, which the tests need not" "$(field makedepends)" "cmake pkgconf nlohmann-json"
expect "checkdepends, what the tests drive" "$(field checkdepends)" "gtest mandoc bash-completion zsh fish python"
# pacman runs through the program of the sudo setting, whichever of the
# three it is; outdated needs fakeroot.
expect "optdepends' packages" "$(sed -n 's/^[[:space:]]*optdepends = \([^:]*\):.*/\1/p' <<<"$srcinfo" | paste -sd ' ')" \
  "sudo opendoas systemd fakeroot flatpak aurutils docker"
for setting in "sudo = doas" "sudo = run0" "KEL_SUDO"; do
  grep -qF "$setting" <<<"$(field optdepends)" || expect "optdepends naming $setting" "none" "one"
done
# RE2 is only the oracle of developers' tests: the package neither links it
# nor needs it to check itself.
expect "lines of the .SRCINFO that name re2" "$(grep -i re2 <<<"$srcinfo")" ""

# The machine's pacman knows none of the dependencies when it is Debian's,
# so makepkg does not check them (--nodeps); the build needs them all the same.
# A failure in check() is shown from its start, so that a failing test's
# whole output is there; anything else by the end of the log.
if ! makepkg_in_work --nodeps --noconfirm --noprogressbar >"$scratch/makepkg.log" 2>&1; then
  if grep -q "^==> Starting check()" "$scratch/makepkg.log"; then
    sed -n '/^==> Starting check()/,$p' "$scratch/makepkg.log" >&2
  else
    tail -n 200 "$scratch/makepkg.log" >&2
  fi
  echo "pkgbuild: makepkg failed; its log above" >&2
  exit 1
fi
arch=$(sed -n 's/^CARCH="\(.*\)"/\1/p' /etc/makepkg.conf)
package=$(find "$work/out" -name "kel-$KEL_VERSION-1-*.pkg.tar*" | head -n 1)
[ -n "$package" ] || {
  echo "pkgbuild: makepkg made no package in $work/out" >&2
  exit 1
}
grep -q "^==> Starting check()" "$scratch/makepkg.log" || expect "makepkg ran check()" "no" "yes"
# The tests are built for check() alone, not by build().
expect "test programs that build() built" \
  "$(sed -n '/^==> Starting build()/,/^==> Starting check()/p' "$scratch/makepkg.log" | grep -o 'kel_[a-z0-9_]*tests' | sort -u)" ""
# check() builds in a tree of its own: the one package() installs from holds
# no tests.
expect "test programs in build()'s tree" "$(cd "$work/build/kel/src/build" && ls -d kel_*tests 2>/dev/null)" ""
[ -d "$work/build/kel/src/build-check" ] || expect "check()'s own tree" "none" "build-check"
expect "the package's files" "$(bsdtar -tf "$package" | grep -v '^\.' | grep -v '/$' | LC_ALL=C sort)" \
  "usr/bin/kel
usr/share/bash-completion/completions/kel
usr/share/doc/kel/README.md
usr/share/fish/vendor_completions.d/kel.fish
usr/share/licenses/kel/LICENSE
usr/share/man/man1/kel.1.gz
usr/share/zsh/site-functions/_kel"
pkginfo=$(bsdtar -xOf "$package" .PKGINFO)
depends=$(sed -n 's/^depend = //p' <<<"$pkginfo" | paste -sd ' ')
expect "the package's depends" "$depends" "gcc-libs glibc libutf8proc libyaml pugixml curl git pacman"
expect "the package's arch" "$(sed -n 's/^arch = //p' <<<"$pkginfo")" "${arch:-x86_64}"
# Modes and owners as namcap wants them: root's, 755 for directories and the
# program, 644 for everything else.
expect "files whose mode or owner is not the usual" \
  "$(bsdtar -tvf "$package" | grep -v ' \.[A-Z]' | awk '
    $3 != "root" || $4 != "root" { print $NF ": owned by " $3 ":" $4 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print $NF ": " $1 }
    $1 ~ /^-/ && $NF == "usr/bin/kel" && $1 != "-rwxr-xr-x" { print $NF ": " $1 }
    $1 ~ /^-/ && $NF != "usr/bin/kel" && $1 != "-rw-r--r--" { print $NF ": " $1 }')" ""
mkdir -p "$scratch/unpacked"
bsdtar -xf "$package" -C "$scratch/unpacked" usr
expect "the packaged kel --version" "$("$scratch/unpacked/usr/bin/kel" --version)" "kel $KEL_VERSION"
expect "files that name the build directory" "$(grep -rlF "$work" "$scratch/unpacked" | sed "s|^$scratch/unpacked/||")" ""

# The program's ELF: every shared library it needs comes from a package that
# it depends on (where it is linked fully statically, as on Debian, it needs
# none); no run path; no executable stack; and, linked dynamically, position
# independent and with its relocations read-only.
elf() { readelf -W "$@" "$scratch/unpacked/usr/bin/kel"; }
if command -v readelf >/dev/null; then
  undeclared=
  for lib in $(elf -d | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $lib in
    libstdc++.so.* | libgcc_s.so.*) owner=gcc-libs ;;
    libc.so.* | libm.so.* | ld-linux*) owner=glibc ;;
    libutf8proc.so.*) owner=libutf8proc ;;
    libyaml-0.so.*) owner=libyaml ;;
    libpugixml.so.*) owner=pugixml ;;
    libcurl.so.*) owner=curl ;;
    *) owner="(a package the test does not know)" ;;
    esac
    [[ " $depends " == *" $owner "* ]] || undeclared+="$lib from $owner "
  done
  expect "shared libraries from packages not in depends" "$undeclared" ""
  # As Arch links its packages: the C and C++ runtimes are shared libraries.
  expect "the C and C++ runtimes the program loads" \
    "$(elf -d | sed -n 's/.*(NEEDED).*\[\(libc\.so\|libstdc++\.so\)\..*\]/\1/p' | LC_ALL=C sort | paste -sd ' ')" \
    "libc.so libstdc++.so"
  expect "the program's run path" "$(elf -d | grep -E '\((RPATH|RUNPATH)\)')" ""
  expect "an executable stack" "$(elf -l | grep GNU_STACK | grep -c RWE)" "0"
  if elf -l | grep -q INTERP; then
    expect "the program's ELF type, linked dynamically" "$(elf -h | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')" "DYN"
    expect "a read-only relocation segment" "$(elf -l | grep -c GNU_RELRO)" "1"
  fi
fi
finish

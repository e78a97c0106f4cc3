# shellcheck shell=bash
# Shared by the tests of what ships beside the program. A test file sources
# this file, runs its checks with expect and ends with finish. CTest passes
# KEL (the program), KEL_BUILD_DIR and KEL_VERSION.
#
# Exit status: 0 all passed, 1 a check failed, 77 skipped (a tool the test
# needs is missing), which CTest reports as a skipped test.

kind=dist
# shellcheck source=../lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
: "${KEL_BUILD_DIR:=$root/build}" "${KEL:=$KEL_BUILD_DIR/kel}"
: "${KEL_VERSION:=$(sed -n 's/^project(kel VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
failures=0

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kel-dist.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$suite: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$suite: all checks passed"
}

# fake_tools DIR: puts stand-ins for pacman, flatpak and kel into DIR. Each
# appends its argument vector to DIR/log and answers a few fixed questions;
# some of the names they print come from outside and are hostile.
fake_tools() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/pacman" <<EOF
#!/bin/sh
echo "pacman \$*" >>"$dir/log"
case "\$*" in
'-Qq') printf '%s\n' firefox vim file ;;
# -Ss matches descriptions too: thunderbird's begins with "fi".
'-Ssq -- ^fi') printf '%s\n' firefox firefox-i18n thunderbird file ;;
'-Ssq -- ^c\\+') printf '%s\n' c++utilities ;;
esac
EOF
  cat >"$dir/flatpak" <<EOF
#!/bin/sh
echo "flatpak \$*" >>"$dir/log"
[ "\$*" = 'list --app --columns=application' ] &&
  printf '%s\n' org.mozilla.firefox org.gnome.Maps
exit 0
EOF
  # An allowlist is anyone's text: a name line may hold a command.
  cat >"$dir/kel" <<EOF
#!/bin/sh
echo "kel \$*" >>"$dir/log"
[ "\$*" = 'mirror list' ] &&
  printf '%s\n' aurtool libaurtool '\$(touch $dir/pwned)' '\`touch $dir/pwned\`' 'lib with space'
exit 0
EOF
  chmod +x "$dir/pacman" "$dir/flatpak" "$dir/kel"
}

# completion_cases: what each shell offers, one case a line: the command
# line typed before Tab (a trailing space starts an empty word), a bar, and
# the offered words in byte order.
completion_cases() {
  cat <<'EOF'
kel |--help --version -Q -Qu -R -S -Si -Ss -Syu clean help info install list mirror outdated pick remove search update
kel -S|-S -Si -Ss -Syu
kel -Q|-Q -Qu
kel in|info install
kel info fi|file firefox firefox-i18n
kel install --n|--needed --noconfirm
kel -Syu --|--asdeps --asexplicit --needed --noconfirm
kel clean -|--noconfirm
kel remove firefox --|--noconfirm
kel list -|--json --quiet -q
kel search -|--json
kel pick |
kel outdated |
kel clean |
kel up|update
kel install fi|file firefox firefox-i18n
kel -S fi|file firefox firefox-i18n
kel install firefox fi|file firefox firefox-i18n
kel install c+|c++utilities
kel install |
kel remove f|file firefox
kel -R org.|org.gnome.Maps org.mozilla.firefox
kel remove |file firefox org.gnome.Maps org.mozilla.firefox vim
kel mirror |add check list missing remove review show
kel mirror re|remove review
kel mirror m|missing
kel mirror check -|--json --min-age --offline --require-pins
kel mirror review -|--approve
kel mirror review |aurtool libaurtool
kel mirror list -|--json
kel mirror add -|
kel mirror check |
kel mirror add --|
kel mirror remove |aurtool libaurtool
kel mirror remove aurtool lib|libaurtool
kel mirror add |
kel mirror show a|
kel search fi|
kel update |
EOF
}

# completion_cwd: prints the working directory of the cases, which holds
# files that begin like the words typed (no case offers file names).
completion_cwd() {
  mkdir -p "$scratch/cwd"
  touch "$scratch/cwd/fi" "$scratch/cwd/file-in-cwd" "$scratch/cwd/aur-notes"
  echo "$scratch/cwd"
}

# check_completions SHELL BIN: runs every case through complete_in_SHELL
# (defined by the test) with BIN, holding the fakes, first on PATH, in
# completion_cwd; then checks what the fakes were asked.
check_completions() {
  local shell=$1 bin=$2 line want got
  while IFS='|' read -r line want; do
    got=$(cd "$(completion_cwd)" && PATH=$bin:$PATH "complete_in_$shell" "$line" | LC_ALL=C sort -u | paste -sd ' ')
    expect "$shell: $line<Tab>" "$got" "$want"
  done < <(completion_cases)
  expect "$shell: a name from the allowlist ran as a command" "$([ -e "$bin/pwned" ] && echo ran)" ""
  # pacman searches its repositories only for a word begun, with the word
  # as a regular expression that matches only itself.
  expect "$shell: pacman's searches" "$(grep -e ' -Ss' "$bin/log" | LC_ALL=C sort | uniq -c | awk '{$1=$1};1')" \
    "1 pacman -Ssq -- ^c\\+
4 pacman -Ssq -- ^fi"
}

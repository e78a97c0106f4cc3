#!/usr/bin/env bash
# The manual page as the build writes it lints clean, and names every
# command, alias and mirror subcommand of the usage texts.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

page=$KEL_BUILD_DIR/doc/kel.1
[ -f "$page" ] || {
  echo "manpage: no $page (run scripts/build)" >&2
  exit 1
}
if command -v mandoc >/dev/null; then
  expect "mandoc -T lint" "$(mandoc -T lint "$page" 2>&1; echo "exit status $?")" "exit status 0"
elif command -v groff >/dev/null; then
  expect "groff -man -ww -z" "$(groff -man -ww -z "$page" 2>&1; echo "exit status $?")" "exit status 0"
else
  skip "neither mandoc nor groff is installed (scripts/setup --sandbox installs mandoc)"
fi

# The page as a reader sees it, against the words of the usage text.
if command -v mandoc >/dev/null; then
  text=$(mandoc -T ascii "$page" | sed 's/.\x08//g')
else
  text=$(groff -man -T ascii -P -c "$page" | sed 's/.\x08//g')
fi
usage=$("$KEL" --help)
for word in $(printf '%s\n' "$usage" | grep -o -e '^  kel [a-z-]*' -e 'alias: -[A-Za-z]*' |
  sed -e 's/^  kel //' -e 's/^alias: //'); do
  grep -qwF -e "$word" <<<"$text" || expect "the manual page names $word" "missing" "present"
done
# And every subcommand of kel mirror --help, with the options it names.
for word in $("$KEL" mirror --help | grep -o -e '^  kel mirror [a-z]*' -e '--[a-z][a-z]*' | sed 's/^  kel mirror //'); do
  grep -qwF -e "$word" <<<"$text" || expect "the manual page names $word" "missing" "present"
done
case $text in
*"kel $KEL_VERSION"*) ;;
*) expect "the manual page's version" "missing" "kel $KEL_VERSION" ;;
esac
finish

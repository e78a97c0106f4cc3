# shellcheck shell=bash
# Shared by the real-tools tests, which drive build/kel against the real
# pacman and flatpak in a sandbox made by scripts/sandbox. A test file
# defines functions named test_*, sources this file and calls run_tests with
# its own arguments (test names without test_, to run only those). Each test
# gets a fresh sandbox of its own.
#
# Exit status: 0 all passed, 1 a test failed, 77 skipped (the tools are not
# there), which CTest reports as a skipped test.

kind=realtools
# shellcheck source=../lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
KEL=${KEL:-$root/build/kel}

preconditions() {
  [ -x "$KEL" ] || {
    echo "realtools: no kel binary at $KEL (run scripts/build)" >&2
    exit 1
  }
  local tool
  for tool in pacman repo-add bsdtar flatpak git unshare; do
    command -v "$tool" >/dev/null ||
      skip "$tool is not installed (scripts/setup --sandbox installs it)"
  done
  [ "$(id -u)" -eq 0 ] || skip "needs root: pacman and flatpak's system installation write as root (inside the sandbox only)"
  # kel audits the fixed path /etc/pacman.conf; the tests show it the
  # sandbox's file through a bind mount that only kel's namespace sees.
  [ -f /etc/pacman.conf ] || skip "/etc/pacman.conf is missing, so the sandbox's file cannot be bound over it"
  unshare --mount --propagation private true 2>/dev/null || skip "cannot make a private mount namespace (unshare --mount)"
}

# kel_run [-i INPUT] ARGS...: runs kel with ARGS and INPUT as its standard
# input (at its end at once without -i), in a private mount namespace in
# which /etc/pacman.conf is the sandbox's own (and /etc/passwd and
# /etc/group too after with_download_user), with KEL_PATH as its PATH when
# that is set, as the user whose id KEL_AS holds when that is set. Sets
# out, err and status.
kel_run() {
  local input=
  if [ "${1:-}" = -i ]; then
    input=$2
    shift 2
  fi
  status=0
  printf %s "$input" | unshare --mount --propagation private \
    sh -c 'mount --bind "$1" /etc/pacman.conf || exit
      if [ -f "$2" ]; then mount --bind "$2" /etc/passwd && mount --bind "$3" /etc/group || exit; fi
      shift 3 && exec "$@"' \
    sh "$KEL_SANDBOX/pacman/pacman.conf" "$scratch/passwd" "$scratch/group" \
    ${KEL_AS:+setpriv --reuid="$KEL_AS" --regid="$KEL_AS" --clear-groups} \
    env ${KEL_PATH:+PATH="$KEL_PATH"} "$KEL" "$@" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

# The ordinary user that tests run kel as (KEL_AS=$ORDINARY_USER): nobody.
ORDINARY_USER=65534

# with_download_user: the sandbox as Arch's pacman.conf has it since pacman
# 7: downloads as the system user alpm (which kel_run's /etc/passwd and
# /etc/group then hold), in a sandbox readable by every user, so that alpm
# and the ordinary user reach its repositories; that user's flatpak cache
# and installation are its own, as in a home directory. A pacman older than
# 7 warns about the line on every call.
with_download_user() {
  sed -i 's/^Architecture = auto$/&\nDownloadUser = alpm/' "$KEL_SANDBOX/pacman/pacman.conf"
  { cat /etc/passwd && echo "alpm:x:973:973:Arch Linux Package Management:/:/usr/sbin/nologin"; } >"$scratch/passwd"
  { cat /etc/group && echo "alpm:x:973:"; } >"$scratch/group"
  chmod a+rx "$scratch"
  chmod -R a+rX "$KEL_SANDBOX"
  mkdir -p "$KEL_SANDBOX/home/.cache"
  chown "$ORDINARY_USER:$ORDINARY_USER" "$KEL_SANDBOX/home/.cache" "$KEL_SANDBOX/flatpak/user"
}

# with_users COMMAND...: runs COMMAND with the /etc/passwd and /etc/group
# of with_download_user when it has made them (pacman 7.1 refuses to start
# when the DownloadUser does not exist).
with_users() {
  unshare --mount --propagation private sh -c 'if [ -f "$1" ]; then
      mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group || exit
    fi
    shift 2 && exec "$@"' sh "$scratch/passwd" "$scratch/group" "$@"
}

# pacman_warnings: what the sandbox's pacman warns of on every call, as kel
# shows it.
pacman_warnings() { with_users pacman -Qq kel-base 2>&1 >/dev/null | sed 's/^/kel: pacman: /'; }

# What kel's audit says about the sandbox's pacman.conf, which asks for no
# signatures: it comes first on the error stream of install and update.
PREFLIGHT="kel: WARNING: [aur-mirror] SigLevel is \"Never\", not 'Required'.
kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf."

# kel redraws a progress line by writing a carriage return and the line
# again: a label column of 28, the bar, the percentage. How many redraws a
# line gets depends on how often flatpak reports progress, which a local
# pull does rarely and at no fixed points, so the tests look at the labels
# and the shape of each redraw, not at the percentages.

# bar_labels TEXT: for each line of TEXT that holds redraws, the label they
# carry, or what is wrong with them.
bar_labels() {
  local line rest segment label labels
  local re='^(.{28}) \[[-cCo ]{24}\] [0-9]{1,3}%$'
  while IFS= read -r line; do
    [[ $line == *$'\r'* ]] || continue
    # The text before the first carriage return is not part of the bar.
    rest=${line#*$'\r'}$'\r'
    labels=
    while [ -n "$rest" ]; do
      segment=${rest%%$'\r'*}
      rest=${rest#*$'\r'}
      if [[ $segment =~ $re ]]; then
        label=${BASH_REMATCH[1]%"${BASH_REMATCH[1]##*[! ]}"}
      else
        label="not a bar: $segment"
      fi
      [ -z "$labels" ] || [ "$labels" = "$label" ] || label="labels differ: $labels, $label"
      labels=$label
    done
    echo "$labels"
  done <<<"$1"
}

# bar_ends TEXT: for each line of TEXT that holds redraws, the percentage of
# its last one.
bar_ends() {
  local line
  while IFS= read -r line; do
    [[ $line == *$'\r'* ]] || continue
    line=${line##*$'\r'}
    line=${line##* }
    echo "${line%\%}"
  done <<<"$1"
}

# without_bars TEXT: TEXT without the redraws, and without the lines that
# held nothing else.
without_bars() {
  local line
  while IFS= read -r line; do
    if [[ $line == *$'\r'* ]]; then
      line=${line%%$'\r'*}
      [ -n "$line" ] || continue
    fi
    printf '%s\n' "$line"
  done <<<"$1"
}

# expect_kel WHAT STATUS STDOUT STDERR: checks the last kel_run.
expect_kel() {
  expect "$1: exit status" "$status" "$2"
  expect "$1: stdout" "$out" "$3"
  expect "$1: stderr" "$err" "$4"
}

# Installed pacman packages and flatpak refs, one a line, for state checks.
pacman_state() { with_users pacman -Q 2>/dev/null || true; }
flatpak_state() { flatpak list --columns=ref 2>/dev/null || true; }
flatpak_commit() { flatpak info --show-commit "$1"; }

# run_one NAME: runs one test in a fresh sandbox, in a subshell with -e in
# force; the caller must not run it as a condition, where bash ignores -e.
run_one() {
  local name=$1 start rc
  start=$(date +%s%N)
  (
    set -euo pipefail
    failures=0
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/kel-realtools.XXXXXX")
    "$root/scripts/sandbox" "$scratch/sandbox" >/dev/null
    # shellcheck source=/dev/null
    . "$scratch/sandbox/env"
    # Tests call pacman, flatpak and sudo by name: make sure that every one of
    # them is the sandbox's before a test may change anything.
    local tool
    for tool in pacman flatpak sudo; do
      [ "$(command -v "$tool")" = "$KEL_SANDBOX/bin/$tool" ] || {
        echo "realtools: $tool is not the sandbox's; stopping" >&2
        exit 1
      }
    done
    # pacman wraps descriptions to COLUMNS even on a pipe; a test that wants
    # that sets it itself.
    unset COLUMNS
    export LC_ALL=C.UTF-8
    "$name"
    if [ "$failures" -ne 0 ]; then
      echo "realtools: sandbox of the failed test kept in $scratch/sandbox" >&2
      exit 1
    fi
    rm -rf "$scratch"
  )
  rc=$?
  local ms=$((($(date +%s%N) - start) / 1000000))
  if [ "$rc" -eq 0 ]; then
    echo "ok     $suite.${name#test_} (${ms} ms)"
  else
    echo "FAILED $suite.${name#test_} (${ms} ms)"
  fi
  return "$rc"
}

run_tests() {
  preconditions
  local name rc passed=0 failed=0
  set +e
  for name in $(declare -F | awk '$3 ~ /^test_/ {print $3}'); do
    if [ "$#" -gt 0 ] && [[ " $* " != *" ${name#test_} "* ]]; then continue; fi
    run_one "$name"
    rc=$?
    if [ "$rc" -eq 0 ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
  set -e
  echo "$suite: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

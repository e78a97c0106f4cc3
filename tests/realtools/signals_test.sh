#!/usr/bin/env bash
# kill -TERM and hang-ups against the real pacman and the real fakeroot:
# pacman gets a signal it stops cleanly on, kel waits for it, and nothing
# kel started is left running, holding pacman's lock or a private
# directory.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# pacman runs install scriptlets with the root's own /bin/sh: the sandbox's
# root gets the machine's sh, sleep and touch with their libraries.
give_root_a_shell() {
  local r=$KEL_SANDBOX/pacman/root prog real lib
  mkdir -p "$r/usr/bin"
  [ -e "$r/bin" ] || ln -s usr/bin "$r/bin"
  for prog in sh sleep touch; do
    real=$(readlink -f "$(command -v "$prog")")
    cp "$real" "$r/usr/bin/$prog"
    for lib in $(ldd "$real" | grep -o '/[^ ]*'); do
      mkdir -p "$r$(dirname "$lib")"
      [ -e "$r$lib" ] || cp -L "$lib" "$r$lib"
    done
  done
}

# slow_pair: [extra] gets app, which depends on libslow, whose post_install
# marks /slow.started in the root, runs for a few seconds and marks
# /slow.finished.
slow_pair() {
  give_root_a_shell
  local work name repo=$KEL_SANDBOX/pacman/repos/extra
  local dep
  for name in libslow app; do
    work=$(mktemp -d "$KEL_SANDBOX/pacman/build/$name.XXXXXX")
    mkdir -p "$work/usr/share/$name"
    echo "$name" >"$work/usr/share/$name/NAME"
    dep=()
    [ "$name" = libslow ] || dep=("depend = libslow")
    printf '%s\n' "pkgname = $name" "pkgbase = $name" "pkgver = 1.0-1" "pkgdesc = $name of the signal tests" \
      "builddate = $(date +%s)" "packager = kel sandbox" "size = 10" "arch = any" "license = MIT" "${dep[@]}" \
      >"$work/.PKGINFO"
    if [ "$name" = libslow ]; then
      printf '%s\n' 'post_install() {' '  touch /slow.started' '  sleep 3' '  touch /slow.finished' '}' >"$work/.INSTALL"
      (cd "$work" && bsdtar --zstd -cf "$repo/$name-1.0-1-any.pkg.tar.zst" .PKGINFO .INSTALL usr)
    else
      (cd "$work" && bsdtar --zstd -cf "$repo/$name-1.0-1-any.pkg.tar.zst" .PKGINFO usr)
    fi
    rm -rf "$work"
  done
  repo-add -q "$repo/extra.db.tar.gz" "$repo/libslow-1.0-1-any.pkg.tar.zst" "$repo/app-1.0-1-any.pkg.tar.zst"
  pacman -Sy >/dev/null
}

# kel_start INPUT ARGS...: starts kel as kel_run runs it, in the background,
# with INPUT on its standard input; sets pid. kel_end waits for it and sets
# status, out and err.
kel_start() {
  printf %s "$1" >"$scratch/in"
  shift
  unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/pacman.conf && shift && exec "$@"' \
    sh "$KEL_SANDBOX/pacman/pacman.conf" "$KEL" "$@" <"$scratch/in" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
}
kel_end() {
  status=0
  wait "$pid" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

# await FILE: waits up to ten seconds for FILE.
await() {
  local i
  for i in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  echo "realtools: $1 never appeared" >&2
  return 1
}

# What is left of the sandbox's processes: any whose command line names it.
# One grep reads them all; it takes the path from a file, so that its own
# command line does not name it.
sandbox_processes() {
  local file
  printf '%s\n' "$KEL_SANDBOX" >"$scratch/pattern"
  for file in $(grep -lsaFf "$scratch/pattern" /proc/[0-9]*/cmdline || true); do
    { tr '\0' ' ' <"$file"; } 2>/dev/null || true
  done
}

# pacman stops cleanly between packages: afterwards the transaction is
# whole, or cut after a package whose scriptlet ran to its end, never inside
# one, and app is never there without libslow.
test_stop_during_a_scriptlet_lets_pacman_end_cleanly() {
  local sig code
  slow_pair
  for sig in TERM HUP; do
    rm -f "$KEL_SANDBOX/pacman/root/slow.started" "$KEL_SANDBOX/pacman/root/slow.finished"
    kel_start $'\n' install app
    await "$KEL_SANDBOX/pacman/root/slow.started"
    kill -"$sig" "$pid"
    kel_end
    code=$((128 + $(kill -l "$sig")))
    expect "$sig during the scriptlet: exit status" "$status" "$code"
    expect "$sig: the scriptlet ended before kel" "$(ls "$KEL_SANDBOX/pacman/root" | grep -c '^slow\.finished$' || true)" 1
    local state
    state=$(pacman -Qq app libslow 2>/dev/null | tr '\n' ' ' || true)
    case $state in
      "app libslow " | "libslow " | "") ;;
      *) expect "$sig: what pacman installed" "$state" "app libslow " ;;
    esac
    expect "$sig: pacman's lock" "$(ls "$KEL_SANDBOX/pacman/db")" "local
sync"
    expect "$sig: processes left" "$(sandbox_processes)" ""
    echo "realtools: $sig during the scriptlet: status $status, installed: ${state:-nothing}; kel said: $err" >&2
    pacman -Rdd --noconfirm app >/dev/null 2>&1 || true
    pacman -Rdd --noconfirm libslow >/dev/null 2>&1 || true
  done
}

test_terminate_at_pacmans_prompt() {
  slow_pair
  # Held open and never written: pacman waits at its question.
  mkfifo "$scratch/prompt"
  exec 7<>"$scratch/prompt"
  unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/pacman.conf && shift && exec "$@"' \
    sh "$KEL_SANDBOX/pacman/pacman.conf" "$KEL" install app <"$scratch/prompt" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  local i
  for i in $(seq 100); do
    grep -q 'Proceed with installation' "$scratch/err" && break
    sleep 0.1
  done
  kill -TERM "$pid"
  kel_end
  exec 7>&-
  expect "TERM at the prompt: exit status" "$status" 143
  expect "TERM at the prompt: installed" "$(pacman -Qq app libslow 2>/dev/null || true)" ""
  expect "TERM at the prompt: pacman's lock" "$(ls "$KEL_SANDBOX/pacman/db")" "local
sync"
  expect "TERM at the prompt: processes left" "$(sandbox_processes)" ""
  echo "realtools: TERM at the prompt: kel said: $err" >&2
}

# slow_fetch: pacman fetches through a helper that marks fetch.started and
# takes ten seconds, so that kel can be stopped in the middle of the sync.
slow_fetch() {
  cat >"$KEL_SANDBOX/slowfetch" <<EOF
#!/bin/sh
: >"$scratch/fetch.started"
sleep 10
cp "\${1#file://}" "\$2"
EOF
  chmod +x "$KEL_SANDBOX/slowfetch"
  sed -i "s|^\[options\]\$|[options]\nXferCommand = $KEL_SANDBOX/slowfetch %u %o|" "$KEL_SANDBOX/pacman/pacman.conf"
}

# The stop, the waits and the looks, inside a private IPC namespace, so that
# the message queues and processes seen are those of this test alone.
# Prints the exit status, the queues before and after and the processes left
# in the namespace; the time from the signal to kel's end goes to stderr
# (about 2 s: pacman's own; SIGINT to fakeroot alone would let pacman finish
# all three downloads first, 30 s).
outdated_stopped_by() {
  unshare --ipc --mount --propagation private bash -c '
    sig=$1 conf=$2 kel=$3 scratch=$4
    mount --bind "$conf" /etc/pacman.conf
    # As a shell starts a job: in a group of its own, SIGINT not ignored.
    set -m
    before=$(ipcs -q | grep -c "^0x" || true)
    # A job started in the background of a script ignores SIGINT, and kel
    # keeps what it was started with ignored: Ctrl-C must find it at default.
    TMPDIR=$scratch/tmp env --default-signal=INT "$kel" outdated </dev/null >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    for i in $(seq 100); do [ -e "$scratch/fetch.started" ] && break; sleep 0.1; done
    start=$(date +%s%N)
    # Ctrl-C reaches the whole group, kill(1) and a hang-up kel alone.
    if [ "$sig" = INT ]; then kill -INT -- -"$pid"; else kill -"$sig" "$pid"; fi
    status=0
    wait "$pid" || status=$?
    took=$((($(date +%s%N) - start) / 1000000))
    after=$(ipcs -q | grep -c "^0x" || true)
    # One stat for every process: a fork each is slow on a busy machine.
    mine=$(stat -c %N /proc/self/ns/ipc)
    mine=${mine##* -> }
    left=
    while read -r p; do
      p=${p#*/proc/}
      read -r comm <"/proc/${p%%/*}/comm" 2>/dev/null || continue
      case $comm in bash | stat | grep) ;; *) left="$left $comm" ;; esac
    done < <(stat -c %N /proc/[0-9]*/ns/ipc 2>/dev/null | grep -F -- "-> $mine")
    echo "status $status, queues $before then $after, left:${left:- nothing}"
    echo "realtools: $sig during the sync: kel ended $took ms after the signal" >&2
  ' sh "$1" "$KEL_SANDBOX/pacman/pacman.conf" "$KEL" "$scratch"
}

test_stop_during_outdateds_sync_leaves_nothing() {
  command -v fakeroot >/dev/null || skip "fakeroot is not installed (scripts/setup --sandbox installs it)"
  command -v ipcs >/dev/null || skip "ipcs is not installed"
  slow_fetch
  mkdir -p "$scratch/tmp"
  local sig code
  for sig in TERM HUP INT; do
    rm -f "$scratch/fetch.started"
    code=$((128 + $(kill -l "$sig")))
    expect "$sig during the sync" "$(outdated_stopped_by "$sig")" "status $code, queues 0 then 0, left: nothing"
    expect "$sig: kel's error stream" "$(cat "$scratch/err")" ""
    expect "$sig: what outdated left in TMPDIR" "$(ls "$scratch/tmp")" ""
    expect "$sig: the sandbox's databases" "$(ls "$KEL_SANDBOX/pacman/db")" "local
sync"
    expect "$sig: processes left" "$(sandbox_processes)" ""
  done
}

run_tests "$@"

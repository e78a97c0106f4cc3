#!/usr/bin/env bash
# kel mirror without aur on PATH: the resolver runs through a real docker,
# podman's (podman-docker), in an image imported from a small root file
# system of busybox and a stand-in `aur` that answers from a dependency
# table. podman keeps its images, containers and state in the test's own
# directory and gets no network.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

preconditions_container() {
  [ -x "$KEL" ] || {
    echo "realtools: no kel binary at $KEL (run scripts/build)" >&2
    exit 1
  }
  local tool
  for tool in podman runc busybox; do
    command -v "$tool" >/dev/null ||
      skip "$tool is not installed (scripts/setup --sandbox installs it)"
  done
  # podman-docker's docker is a script that runs podman.
  [ -x /usr/bin/docker ] && grep -q podman /usr/bin/docker 2>/dev/null ||
    skip "/usr/bin/docker is not podman's (scripts/setup --sandbox installs podman-docker)"
  [ "$(id -u)" -eq 0 ] || skip "needs root: podman here runs containers as root"
  case $(ldd "$(command -v busybox)" 2>&1) in
  *"not a dynamic executable"* | *"statically linked"*) ;;
  *) skip "busybox is not statically linked, so it cannot stand alone in an image" ;;
  esac
}

# What the stand-in aur knows: each package and what it needs.
AUR_DEPENDS='aurtool: libaurtool
libaurtool:
aurview: libaurtool libview
libview:'

ALLOWLIST='# AUR packages approved for the private [aur-mirror] repository.
apiVersion: v1
kind: Allowlist
settings:
  packages:
      - name: aurtool
        approved: true
        note: explicit
      - name: libaurtool
        approved: true
        note: dependency
'

# A root file system of busybox and the stand-in, imported as an image; the
# engine's settings and storage all under $scratch.
setup_engine() {
  export CONTAINERS_CONF=$scratch/containers.conf CONTAINERS_STORAGE_CONF=$scratch/storage.conf
  # No default ulimits, the cgroupfs manager and runc are what podman runs
  # with on a machine like this; no network, since the stand-in needs none.
  cat >"$CONTAINERS_CONF" <<EOF
[containers]
default_ulimits = []
netns = "none"

[engine]
cgroup_manager = "cgroupfs"
runtime = "runc"
events_logger = "none"
tmp_dir = "$scratch/engine/tmp"
EOF
  cat >"$CONTAINERS_STORAGE_CONF" <<EOF
[storage]
driver = "vfs"
graphroot = "$scratch/engine/graph"
runroot = "$scratch/engine/run"
EOF
  local rootfs=$scratch/rootfs
  mkdir -p "$rootfs/bin" "$rootfs/usr/bin" "$rootfs/etc/aur"
  cp "$(command -v busybox)" "$rootfs/bin/busybox"
  local applet
  for applet in sh cat echo grep sed printf; do ln -s busybox "$rootfs/bin/$applet"; done
  printf '%s\n' "$AUR_DEPENDS" >"$rootfs/etc/aur/depends"
  cat >"$rootfs/usr/bin/aur" <<'EOF'
#!/bin/sh
# Stands in for `aur depends -n`: prints the named AUR packages and all they
# pull in, one name a line, from /etc/aur/depends.
[ "$1 $2 $3" = "depends -n --" ] || {
  echo "aur (stand-in): only 'aur depends -n -- NAME...' is known here" >&2
  exit 2
}
shift 3
visit() {
  line=$(grep "^$1:" /etc/aur/depends) || {
    echo "aur (stand-in): package not found in the AUR: $1" >&2
    exit 1
  }
  for dep in ${line#*:}; do visit "$dep"; done
  echo "$1"
}
for name in "$@"; do visit "$name"; done
EOF
  chmod 755 "$rootfs/usr/bin/aur"
  tar -C "$rootfs" -cf "$scratch/rootfs.tar" .
  podman import --quiet --change 'ENV PATH=/usr/bin:/bin' "$scratch/rootfs.tar" localhost/kel-test/aur-builder:latest \
    >"$scratch/import.log" 2>&1 || {
    cat "$scratch/import.log" >&2
    echo "realtools: podman import failed" >&2
    exit 1
  }
  # kel is given the image pinned by its digest, as a packager configures it.
  local digest
  digest=$(podman image inspect --format '{{.Digest}}' localhost/kel-test/aur-builder:latest)
  IMAGE=localhost/kel-test/aur-builder@$digest
}

# kel's world: the allowlist, a home, and a PATH that holds docker and
# nothing else, so that aur is not found.
setup_world() {
  mkdir -p "$scratch/bin" "$scratch/home"
  ln -s /usr/bin/docker "$scratch/bin/docker"
  export HOME=$scratch/home KEL_ALLOWLIST=$scratch/allowlist.yaml KEL_BUILDER_IMAGE=$IMAGE KEL_AUR_URL=off
  unset KEL_CONFIG XDG_CONFIG_HOME KEL_PREFER
  printf %s "$ALLOWLIST" >"$KEL_ALLOWLIST"
}

# kel_mirror ARGS...: runs kel mirror ARGS with the world's PATH; sets out,
# err and status.
kel_mirror() {
  status=0
  PATH=$scratch/bin "$KEL" mirror "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

test_show_and_add_through_the_container() {
  kel_mirror show aurview
  expect_kel "mirror show aurview" 0 "2 package(s) would be added:
  aurview
  libview" ""
  expect "show leaves the allowlist" "$(cat "$KEL_ALLOWLIST")" "${ALLOWLIST%$'\n'}"

  kel_mirror add aurview
  expect_kel "mirror add aurview" 0 "added 2 package(s) to the allowlist; review with git diff and push
  aurview
  libview" ""
  expect "the allowlist after add" "$(cat "$KEL_ALLOWLIST")" "${ALLOWLIST}      - name: aurview
        approved: true
        note: explicit
      - name: libview
        approved: true
        note: dependency"

  kel_mirror add aurview libview
  expect_kel "mirror add again" 0 "aurview, libview and all AUR deps are already in the allowlist" ""
}

test_resolver_failure_in_the_container_changes_nothing() {
  kel_mirror add aurview no-such-package
  expect_kel "mirror add no-such-package" 1 "" \
    "kel: aur closure resolution failed: exit status 1: aur (stand-in): package not found in the AUR: no-such-package"
  expect "the allowlist" "$(cat "$KEL_ALLOWLIST")" "${ALLOWLIST%$'\n'}"
}

test_remove_through_the_container() {
  kel_mirror add aurview
  # libaurtool stays because aurview, explicit, still needs it.
  kel_mirror remove aurtool libaurtool
  expect_kel "mirror remove aurtool libaurtool" 0 \
    "keep: libaurtool -- still required by aurview
removed 1 package(s) from the allowlist; review with git diff and push
  aurtool" ""
}

run_container_tests() {
  preconditions_container
  local name rc passed=0 failed=0 start
  for name in $(declare -F | awk '$3 ~ /^test_/ {print $3}'); do
    if [ "$#" -gt 0 ] && [[ " $* " != *" ${name#test_} "* ]]; then continue; fi
    start=$(date +%s%N)
    set +e
    (
      set -euo pipefail
      failures=0
      scratch=$(mktemp -d "${TMPDIR:-/tmp}/kel-container.XXXXXX")
      trap 'rm -rf "$scratch"' EXIT
      setup_engine
      setup_world
      "$name"
      [ "$failures" -eq 0 ]
    )
    rc=$?
    set -e
    local ms=$((($(date +%s%N) - start) / 1000000))
    if [ "$rc" -eq 0 ]; then
      passed=$((passed + 1))
      echo "ok     $suite.${name#test_} (${ms} ms)"
    else
      failed=$((failed + 1))
      echo "FAILED $suite.${name#test_} (${ms} ms)"
    fi
  done
  echo "$suite: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

run_container_tests "$@"

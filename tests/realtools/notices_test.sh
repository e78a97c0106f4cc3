#!/usr/bin/env bash
# What the real flatpak tells the user reaches them through kel: notices,
# new permissions, removals; and flatpak never has to ask (two branches, a
# remote in both installations, display names with a space).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# shellcheck source=flatpak_world.sh
. "$(dirname "$0")/flatpak_world.sh"

arch=$(uname -m)

test_new_app_lists_its_permissions_and_ends_in_a_plain_line() {
  fw_app org.kel.Paint Paint stable 1.1 'shared=network;\nfilesystems=home;'
  fw_update_repo
  # On a pipe: flatpak's permission list, then one plain line per item.
  kel_run install org.kel.Paint
  expect "install: exit status" "$status" 0
  expect "install: stderr" "$err" "$PREFLIGHT
org.kel.Paint permissions:
    network  file access [1]
    [1] home
org.kel.Platform: done
org.kel.Paint: done"
}

test_update_shows_end_of_life_and_new_permissions() {
  fw_app org.kel.Paint Paint stable 1.1 'shared=network;'
  fw_update_repo
  flatpak install -y --system sandbox app/org.kel.Paint/"$arch"/stable >/dev/null
  fw_app org.kel.Paint Paint stable 1.2 'shared=network;\nfilesystems=host;'
  fw_runtime_eol "org.kel.Platform 1.0 is no longer supported"
  fw_update_repo
  kel_run -i $'\n' update
  expect "update: exit status" "$status" 0
  local notices
  notices=$(grep -E '^(Info|New|    |   )' <<<"$err" || true)
  expect "update: notices" "$notices" "Info: runtime org.kel.Platform branch 1.0 is end-of-life, with reason:
   org.kel.Platform 1.0 is no longer supported
Info: applications using this runtime:
   org.kel.Paint
New org.kel.Paint permissions:
    file access [1]
    [1] host"
}

test_a_remote_in_both_installations() {
  fw_user_remote
  kel_run info Paint
  kel_run install Paint
  expect "install: exit status" "$status" 0
  expect "install: the system one, said once" "$(grep -c 'installing into the system one' <<<"$err")" 1
  expect "flatpak state" "$(flatpak list --system --app --columns=application)" org.kel.Paint
}

test_two_branches() {
  fw_app org.kel.Paint Paint beta 1.9
  fw_update_repo
  # install takes the stable branch, though search lists beta first.
  kel_run install Paint
  expect "install: exit status" "$status" 0
  flatpak install -y --system sandbox app/org.kel.Paint/"$arch"/beta >/dev/null
  kel_run remove org.kel.Paint
  expect_kel "remove with two branches" 1 "" "kel: \"org.kel.Paint\" is installed on several branches; remove one as ID//BRANCH:
  org.kel.Paint//beta
  org.kel.Paint//stable"
  kel_run remove org.kel.Paint//beta
  expect "remove ID//BRANCH: exit status" "$status" 0
  expect "flatpak apps" "$(flatpak list --app --columns=ref)" "org.kel.Paint/$arch/stable"
}

test_removals_and_clean_show_what_they_remove() {
  flatpak install -y --system sandbox org.kel.Notes >/dev/null
  kel_run remove Notes
  expect "remove: exit status" "$status" 0
  expect "remove: stderr" "$err" "org.kel.Notes: done"
  kel_run -i $'\n' clean
  expect "clean: exit status" "$status" 0
  expect "clean: stderr" "$(grep -v '^::' <<<"$err")" "kel: unused flatpak: org.kel.Platform 1.0
org.kel.Platform: done"
  expect "flatpak state" "$(flatpak_state)" ""
}

test_display_name_with_a_space() {
  fw_app org.kel.Studio "Kel Studio" stable 1.0
  fw_update_repo
  kel_run install "Kel Studio"
  expect "install \"Kel Studio\": exit status" "$status" 0
  expect "flatpak apps" "$(flatpak list --app --columns=application)" org.kel.Studio
  kel_run remove "kel studio"
  expect "remove \"kel studio\": exit status" "$status" 0
  expect "flatpak apps after" "$(flatpak list --app --columns=application)" ""
}

test_outdated_lists_runtimes() {
  flatpak install -y --system sandbox org.kel.Notes >/dev/null
  "$root/scripts/sandbox" publish "$KEL_SANDBOX" 2>/dev/null
  kel_run outdated
  expect "outdated: flatpak lines" "$(grep '^\[flatpak\]' <<<"$out")" "[flatpak] org.kel.Notes 2.1 -> 2.2
[flatpak] org.kel.Platform 1.0 -> new commit (runtime)"
}

test_bars_fit_a_40_column_terminal() {
  command -v tmux >/dev/null || {
    echo "skipped: tmux is not installed"
    return 0
  }
  # kel's standard error is the 40-column terminal that script(1) makes
  # inside the tmux pane; script keeps what reached it.
  local log=$scratch/tmux.log
  cat >"$scratch/in-tmux" <<SH
#!/bin/sh
unshare --mount --propagation private sh -c 'mount --bind "\$1" /etc/pacman.conf && shift && exec "\$@"' \\
  sh "$KEL_SANDBOX/pacman/pacman.conf" script -qec "$KEL install org.kel.Notes" "$log"
echo \$? >"$log.done"
SH
  chmod +x "$scratch/in-tmux"
  tmux -L "kel-$$" new-session -d -x 40 -y 20 "$scratch/in-tmux"
  local i=0
  while [ ! -e "$log.done" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  tmux -L "kel-$$" kill-server 2>/dev/null || true
  expect "install under tmux: exit status" "$(cat "$log.done" 2>/dev/null)" 0
  local bars widest
  bars=$(tr '\r' '\n' <"$log" | grep -E '\] [0-9]+%' || true)
  [ -n "$bars" ] || expect "bars under tmux" "" "some"
  widest=$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' <<<"$bars")
  [ "$widest" -le 39 ] || expect "widest bar line on 40 columns" "$widest" "at most 39"
}

run_tests "$@"

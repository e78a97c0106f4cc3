#!/usr/bin/env bash
# kel mirror on the sandbox's allowlist checkout, with the sandbox's aur
# answering from its dependency table.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

test_curates_the_allowlist_checkout() {
  local checkout=$HOME/ArgoCD
  kel_run mirror list
  expect_kel "mirror list" 0 "aurtool
libaurtool" ""

  kel_run mirror show aurview
  expect_kel "mirror show aurview" 0 "2 package(s) would be added:
  aurview
  libview" ""
  expect "show leaves the checkout clean" "$(git -C "$checkout" status --porcelain)" ""

  kel_run mirror add aurview
  expect_kel "mirror add aurview" 0 "added 2 package(s) to the allowlist; review with git diff and push
  aurview
  libview" ""
  kel_run mirror add aurview libview
  expect_kel "mirror add again" 0 "aurview, libview and all AUR deps are already in the allowlist" ""

  # libaurtool stays because aurview, explicit, still needs it.
  kel_run mirror remove aurtool libaurtool
  expect_kel "mirror remove aurtool libaurtool" 0 \
    "keep: libaurtool -- still required by aurview
removed 1 package(s) from the allowlist; review with git diff and push
  aurtool" ""

  # Everything above the entries stays as it was.
  expect "the edited allowlist" "$(cat "$checkout/applications/aur-mirror/allowlist.yaml")" \
    "$(git -C "$checkout" show HEAD:applications/aur-mirror/allowlist.yaml | sed '/- name:/,$d')
      - name: libaurtool
        approved: true
        note: dependency
      - name: aurview
        approved: true
        note: explicit
      - name: libview
        approved: true
        note: dependency"
}

test_resolver_failure_changes_nothing() {
  # The sandbox's aur fails for a name it does not know.
  kel_run mirror add aurtool no-such-package
  expect_kel "mirror add no-such-package" 1 "" \
    "kel: aur closure resolution failed: exit status 1: aur (sandbox): package not found in the AUR: no-such-package"
  expect "checkout" "$(git -C "$HOME/ArgoCD" status --porcelain)" ""
}

run_tests "$@"

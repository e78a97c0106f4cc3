#!/usr/bin/env bash
# The zsh completion, loaded by compinit from fpath and asked by pressing Tab
# in an interactive zsh under a pseudo-terminal (zsh/zpty).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

command -v zsh >/dev/null || skip "zsh is not installed (scripts/setup --sandbox installs it)"
zsh -fc 'zmodload zsh/zpty' 2>/dev/null || skip "zsh has no zsh/zpty module"

# One zsh answers every case, in the world the cases are checked in;
# complete_in_zsh then looks its answer up.
fake_tools "$scratch/bin"
mkdir -p "$scratch/zsh"
mapfile -t lines < <(completion_cases | cut -d'|' -f1)
(cd "$(completion_cwd)" && PATH=$scratch/bin:$PATH zsh -f "$root/tests/dist/zsh-complete.zsh" \
  "$root/completions" "$scratch/zsh" "${lines[@]}")

# complete_in_zsh LINE: the words offered for the last word of LINE.
complete_in_zsh() {
  local i
  for i in "${!lines[@]}"; do
    if [ "${lines[i]}" = "$1" ]; then
      cat "$scratch/zsh/$((i + 1))"
      return
    fi
  done
}

check_completions zsh "$scratch/bin"
finish

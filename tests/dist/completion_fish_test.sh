#!/usr/bin/env bash
# The fish completion, asked through fish's own `complete -C`.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

command -v fish >/dev/null || skip "fish is not installed (scripts/setup --sandbox installs it)"

# complete_in_fish LINE: the words offered for the last word of LINE.
complete_in_fish() {
  fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' "$root/completions/kel.fish" "$1" | cut -f1
}

fake_tools "$scratch/bin"
check_completions fish "$scratch/bin"
finish

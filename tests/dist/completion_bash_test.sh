#!/usr/bin/env bash
# The bash completion, as bash-completion loads it, asked through COMP_WORDS
# the way bash asks when Tab is pressed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || skip "bash-completion is not installed (scripts/setup --sandbox installs it)"

# complete_in_bash LINE: the words offered for the last word of LINE.
complete_in_bash() {
  bash --norc --noprofile -c '
    . "$1" && . "$2" || exit 1
    registration=$(complete -p kel) || exit 1
    function=${registration#*-F } function=${function%% *}
    read -ra COMP_WORDS <<<"$3"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$3 COMP_POINT=${#3}
    "$function" kel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$bash_completion" "$root/completions/kel.bash" "$1"
}

fake_tools "$scratch/bin"
check_completions bash "$scratch/bin"
finish

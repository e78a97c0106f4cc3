#!/usr/bin/env zsh
# zsh-complete.zsh FPATH_DIR OUT_DIR LINE...: types each LINE and a Tab into
# one interactive zsh under a pseudo-terminal, with FPATH_DIR first on fpath,
# and writes the words that the completion offered for the Nth LINE, one a
# line, to OUT_DIR/N.
emulate -L zsh
zmodload zsh/zpty || exit 3
local dir=$1 out=$2
shift 2

# Inside the shell: every word that a completion function adds is written
# down, whatever the menu does with it afterwards, and the end of each
# completion is marked.
cat >$out/setup.zsh <<SETUP
PROMPT='> '
fpath=(${(q)dir} \$fpath)
autoload -U compinit && compinit -u -D
compadd() {
  # Calls that only collect matches (-O, -A, -D) add nothing.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a added
  builtin compadd -A added "\$@"
  (( \$#added )) && print -rl -- \$added >>${(q)out}/matches
  builtin compadd "\$@"
}
_kel_test_complete() {
  zle complete-word
  : >${(q)out}/done
}
zle -N _kel_test_complete
bindkey '^I' _kel_test_complete
bindkey '^U' kill-whole-line
: >${(q)out}/ready
SETUP

# await FILE: waits up to ten seconds for FILE, reading away what the shell
# writes on its terminal so that it never blocks on a full one.
await() {
  local i junk
  for i in {1..200}; do
    while zpty -r -t kelz junk; do :; done
    [[ -e $1 ]] && return 0
    sleep 0.05
  done
  print -u2 "zsh-complete: timed out waiting for $1"
  return 1
}

zpty kelz TERM=vt100 zsh -f -i
zpty -w kelz "source ${(q)out}/setup.zsh"
await $out/ready || exit 2
local n=0 line
for line in "$@"; do
  (( n++ ))
  rm -f $out/done $out/matches
  zpty -w -n kelz "$line"$'\t'
  await $out/done || exit 2
  if [[ -e $out/matches ]]; then mv $out/matches $out/$n; else : >$out/$n; fi
  zpty -w -n kelz $'\x15'
done
zpty -d kelz

# fish completion for kel

# True when the word being completed is the Nth after kel.
function __kel_at
    test (count (commandline -opc)) -eq $argv[1]
end

# True when the command (the word after kel) is one of the arguments.
function __kel_command
    set -l words (commandline -opc)
    set -q words[2]; and contains -- $words[2] $argv
end

# True when kel mirror's subcommand is the first argument.
function __kel_mirror_sub
    set -l words (commandline -opc)
    set -q words[3]; and test "$words[2]" = mirror -a "$words[3]" = $argv[1]
end

# Names from outside (the allowlist among them) are offered only when they
# could be a package name or flatpak id.
function __kel_names
    string match -r -- '^[A-Za-z0-9@._+-]+$' $argv
end

# Package names that pacman's repositories offer and that begin with the
# word being completed; only for a word already begun, since every name of
# every repository is too many to be quick.
function __kel_pacman_sync
    set -l word (commandline -ct)
    test -n "$word"; or return 0
    # A word with a dash is an option, no name.
    string match -q -- '-*' $word; and return 0
    __kel_names (pacman -Ssq -- "^"(string escape --style=regex -- $word) 2>/dev/null)
end

function __kel_installed
    __kel_names (pacman -Qq 2>/dev/null) (flatpak list --app --columns=application 2>/dev/null)
end

function __kel_approved
    __kel_names (kel mirror list 2>/dev/null)
end

complete -c kel -f

complete -c kel -n '__kel_at 1' -a update -d 'Update everything'
complete -c kel -n '__kel_at 1' -a install -d 'Install from repos, aur-mirror, or flatpak'
complete -c kel -n '__kel_at 1' -a remove -d 'Remove an installed package'
complete -c kel -n '__kel_at 1' -a search -d 'Search repos + aur-mirror + flatpak'
complete -c kel -n '__kel_at 1' -a pick -d 'Search, then install the hits chosen by number'
complete -c kel -n '__kel_at 1' -a outdated -d 'List pending updates, changing nothing'
complete -c kel -n '__kel_at 1' -a list -d 'List what is installed'
complete -c kel -n '__kel_at 1' -a info -d 'Show what each source offers for a name'
complete -c kel -n '__kel_at 1' -a clean -d 'Remove orphans and unused flatpak runtimes'
complete -c kel -n '__kel_at 1' -a mirror -d 'Manage the aur-mirror allowlist'
complete -c kel -n '__kel_at 1' -a help -d 'Show the help'
complete -c kel -n '__kel_at 1' -a --help -d 'Show the help'
complete -c kel -n '__kel_at 1' -a --version -d 'Print the version'
complete -c kel -n '__kel_at 1' -a -Syu -d 'Update everything (update)'
complete -c kel -n '__kel_at 1' -a -S -d 'Install (install)'
complete -c kel -n '__kel_at 1' -a -R -d 'Remove (remove)'
complete -c kel -n '__kel_at 1' -a -Ss -d 'Search (search)'
complete -c kel -n '__kel_at 1' -a -Qu -d 'List pending updates (outdated)'
complete -c kel -n '__kel_at 1' -a -Q -d 'List what is installed (list)'
complete -c kel -n '__kel_at 1' -a -Si -d 'Show a package (info)'

complete -c kel -n '__kel_command install -S info -Si' -a '(__kel_pacman_sync)'
complete -c kel -n '__kel_command install -S update -Syu' -l needed -d 'Skip what is up to date'
complete -c kel -n '__kel_command install -S update -Syu remove -R clean' -l noconfirm -d 'Ask nothing'
complete -c kel -n '__kel_command install -S update -Syu' -l asdeps -d 'Install as dependencies'
complete -c kel -n '__kel_command install -S update -Syu' -l asexplicit -d 'Install as explicitly installed'
complete -c kel -n '__kel_command outdated -Qu list -Q' -s q -l quiet -d 'Names only'
complete -c kel -n '__kel_command outdated -Qu list -Q search -Ss info -Si' -l json -d 'One JSON document'
complete -c kel -n '__kel_command remove -R' -a '(__kel_installed)'

complete -c kel -n '__kel_at 2; and __kel_command mirror' -a list -d 'List the approved names'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a show -d 'Show what add would add'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a add -d 'Add packages and their dependencies'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a remove -d 'Remove packages and unneeded dependencies'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a review -d 'Show what changed in the AUR since the pin'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a check -d 'Check every entry of the allowlist'
complete -c kel -n '__kel_at 2; and __kel_command mirror' -a missing -d 'List foreign packages that the allowlist lacks'
complete -c kel -n '__kel_mirror_sub check' -l offline -d 'Check without the resolver'
complete -c kel -n '__kel_mirror_sub check; or __kel_mirror_sub list; or __kel_mirror_sub missing' -l json -d 'One JSON document'
complete -c kel -n '__kel_mirror_sub check' -l require-pins -d 'Every entry must be pinned'
complete -c kel -n '__kel_mirror_sub check' -l min-age -x -d 'Days a pinned commit must be old'
complete -c kel -n '__kel_mirror_sub review' -l approve -d 'Move the pins to what was shown'
complete -c kel -n '__kel_mirror_sub remove' -a '(__kel_approved)'
complete -c kel -n '__kel_mirror_sub review' -a '(__kel_approved)'

# bash completion for kel                                  -*- shell-script -*-

# Package names that pacman's repositories offer and that begin with $1;
# only for a word already begun, since every name of every repository is
# too many to be quick.
_kel_pacman_sync() {
    [[ -n $1 ]] || return 0
    local prefix
    prefix=$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')
    pacman -Ssq -- "^$prefix" 2>/dev/null
}

# Offers the lines of $1 that begin with the word being completed and could
# be a package name or flatpak id: names come from outside (the allowlist
# among them), so they are compared as plain text and never expanded.
_kel_offer() {
    local name
    while IFS= read -r name; do
        [[ $name == "$cur"* && $name =~ ^[A-Za-z0-9@._+-]+$ ]] && COMPREPLY+=("$name")
    done <<<"$1"
}

_kel() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'update install remove search pick outdated list
            info clean mirror help --help --version -Syu -S -R -Ss -Qu -Q -Si' -- "$cur"))
        return
    fi

    # The options each command takes, for a word that begins with a dash.
    if [[ $cur == -* ]]; then
        local options=
        case ${words[1]} in
            install | -S | update | -Syu) options='--needed --noconfirm --asdeps --asexplicit' ;;
            remove | -R | clean) options='--noconfirm' ;;
            outdated | -Qu | list | -Q) options='-q --quiet --json' ;;
            search | -Ss | info | -Si) options='--json' ;;
            mirror)
                case ${words[2]} in
                    check) options='--offline --json --require-pins --min-age' ;;
                    review) options='--approve' ;;
                    list | missing) options='--json' ;;
                esac
                ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case ${words[1]} in
        install | -S | info | -Si)
            _kel_offer "$(_kel_pacman_sync "$cur")"
            ;;
        remove | -R)
            _kel_offer "$(
                pacman -Qq 2>/dev/null
                flatpak list --app --columns=application 2>/dev/null
            )"
            ;;
        mirror)
            if ((cword == 2)); then
                COMPREPLY=($(compgen -W 'add remove show list review check missing' -- "$cur"))
            elif [[ ${words[2]} == remove || ${words[2]} == review ]]; then
                _kel_offer "$(kel mirror list 2>/dev/null)"
            fi
            ;;
    esac
} &&
    complete -F _kel kel

# ex: filetype=sh

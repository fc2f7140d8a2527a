# bash completion for qevpc.
#
# Commands and options are read from qevpc's own help texts at completion
# time, so they always match the installed binary; values are completed
# from what the option takes (disk types with their sizes from
# `qevpc types`, program names, drive letters, the DOS drives with their
# backslash escaped, the shelf's diskette images, key names, files).

_qevpc_commands() {
    "$1" --help 2>/dev/null |
        awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }'
}

_qevpc_options() {  # qevpc command
    "$1" "$2" --help 2>/dev/null | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u
}

# Fixed disk types: with one candidate left, the bare number; with several,
# "NN  size geometry" lines, which bash lists without inserting.
_qevpc_disk_types() {  # qevpc current-word
    local n cyl heads sec precomp landing size unit matches=()
    while read -r n cyl heads sec precomp landing size unit; do
        [[ $n =~ ^[0-9]+$ && $n == "$2"* ]] && matches+=("$n  $size $unit  ${cyl}x${heads}x${sec}")
    done < <("$1" types 2>/dev/null)
    if ((${#matches[@]} == 0)); then
        local t
        for t in $(seq 0 47); do [[ $t == "$2"* ]] && matches+=("$t"); done
    fi
    if ((${#matches[@]} == 1)); then
        COMPREPLY=("${matches[0]%% *}")
    else
        COMPREPLY=("${matches[@]}")
    fi
}

_qevpc_key_names="Esc Enter Up Down Left Right Home End PgUp PgDn Ins Del Backspace Tab Space
F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Ctrl-C wait: now:"

# Key steps are comma-separated: complete the step after the last comma.
_qevpc_keys() {  # current-word
    local head="" last=$1
    if [[ $1 == *,* ]]; then
        head=${1%,*},
        last=${1##*,}
    fi
    local k
    COMPREPLY=()
    for k in $_qevpc_key_names; do
        [[ ${k,,} == "${last,,}"* ]] && COMPREPLY+=("$head$k")
    done
    compopt -o nospace 2>/dev/null
}

_qevpc_drives() {  # current-word letters
    local d
    COMPREPLY=()
    for d in $2; do
        [[ ${d,,} == "${1,,}"* ]] && COMPREPLY+=("$d")
    done
    compopt -o nospace 2>/dev/null
}

# The machine's drives as DOS paths (C:\): inserted so that the shell keeps
# the backslash, escaped (C:\\) or inside the quote the word opens ('C:\).
_qevpc_dos_drives() {  # current-word
    local quote="" word=$1 d
    if [[ $word == [\"\']* ]]; then
        quote=${word:0:1}
        word=${word:1}
    fi
    COMPREPLY=()
    [[ ${#word} -le 1 || ${#word} -eq 2 && $word == ?: ]] || return
    for d in A B C D E F G H; do
        [[ $d: == "${word^^}"* ]] || continue
        [[ -n $word ]] && d=${word:0:1}  # the letter as typed
        if [[ -n $quote ]]; then
            COMPREPLY+=("$quote$d:\\")
        else
            COMPREPLY+=("$d:\\\\")
        fi
    done
    compopt -o nospace 2>/dev/null
}

# The machine directory a command names, else the default machine.
_qevpc_machine() {  # words-after-the-command...
    if (($# > 0)) && [[ -f $1/machine.toml ]]; then
        printf '%s\n' "$1"
    else
        printf '%s\n' "${XDG_DATA_HOME:-$HOME/.local/share}/qevpc/default"
    fi
}

# The diskette images on a machine's shelf, by the names insert takes.
_qevpc_shelf() {  # machine-dir current-word
    local img
    COMPREPLY=()
    for img in "$1"/shelf/*.img; do
        [[ -f $img ]] || continue
        img=${img##*/}
        [[ $img == "$2"* ]] && COMPREPLY+=("$img")
    done
}

_qevpc() {
    # The words are taken from the line itself rather than COMP_WORDS, which
    # bash splits at the ':' of a drive letter.
    local line=${COMP_LINE:0:COMP_POINT} words
    read -ra words <<<"$line"
    [[ $line == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=("")
    local n=${#words[@]}
    local cur=${words[n-1]} prev=""
    ((n > 1)) && prev=${words[n-2]}
    local q=${words[0]}
    COMPREPLY=()
    _qevpc_complete
    # bash replaces only what follows the word's last break character (the
    # ':' of a drive, the quote that opens it).
    local i cut=-1
    for ((i = 0; i < ${#cur}; i++)); do
        [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]] && cut=$i
    done
    if ((cut >= 0)); then
        local strip=${cur:0:cut+1}
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$strip"}; done
    fi
}

_qevpc_complete() {
    local COMP_CWORD=$((n - 1))
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$(_qevpc_commands "$q") --help --version" -- "$cur"))
        return
    fi
    local cmd=${words[1]}

    case $prev in
        --hd0 | --hd1) _qevpc_disk_types "$q" "$cur"; return ;;
        --cpu) COMPREPLY=($(compgen -W "8088 80186 80286 80386" -- "$cur")); return ;;
        --video) COMPREPLY=($(compgen -W "vga ega cga mda" -- "$cur")); return ;;
        --display-switch) COMPREPLY=($(compgen -W "color mono" -- "$cur")); return ;;
        --fda | --fdb) COMPREPLY=($(compgen -W "0 1 2 3 4" -- "$cur")); return ;;
        --board) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur")); return ;;
        --to) COMPREPLY=($(compgen -W "qemu bochs dosbox" -- "$cur")); return ;;
        --speed) COMPREPLY=($(compgen -W "max real 1 2 4 10" -- "$cur")); return ;;
        --keys) _qevpc_keys "$cur"; return ;;
        --shelf) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --script | --screen | --attrs | --png | --record | --cast) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --base | --ext | --bios-date | --set | --memory) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_qevpc_options "$q" "$cmd") --help" -- "$cur"))
        return
    fi

    case $cmd in
        run)
            COMPREPLY=($(compgen -W "hwsetup prepmenu flopgen slicehd volprep sysload hwcheck command" -- "$cur")
                        $(compgen -d -- "$cur"))
            ;;
        insert | eject)
            if [[ $cur == [aAbB]* || $cur == "" ]] && [[ $prev != [aAbB]: ]]; then
                _qevpc_drives "$cur" "A: B:"
                COMPREPLY+=($(compgen -d -- "$cur"))
            elif [[ $cmd == insert && $cur != */* ]]; then
                # After the drive: the images of the machine's shelf.
                _qevpc_shelf "$(_qevpc_machine "${words[@]:2:n-4}")" "$cur"
                ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -f -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            ;;
        ls | get | put | del | md)
            _qevpc_dos_drives "$cur"
            ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -f -- "$cur"))
            ;;
        *)
            COMPREPLY=($(compgen -d -- "$cur"))
            ;;
    esac
}

complete -F _qevpc qevpc

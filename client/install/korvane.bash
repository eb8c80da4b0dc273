# Bash completion of the korvane command: subcommands, each one's options,
# the values some options take, and file names. Subcommands and options are
# read from the command's own --help texts, so they never go stale.

# The subcommands that "korvane --help" lists.
_korvane_commands()
{
    "$1" --help 2>/dev/null | awk '/^commands:/ { listed = 1; next } listed && /^  [a-z]/ { print $1 }'
}

# The actions a command takes as its first word, as its usage line lists
# them ("usage: korvane key add|change|remove|list CONTAINER"), one a line.
_korvane_actions()
{
    "$1" "$2" --help 2>/dev/null |
        awk 'NR == 1 && $4 ~ /^[a-z]+(\|[a-z]+)+$/ { count = split($4, actions, "|"); for (i = 1; i <= count; i++) print actions[i] }'
}

# Every option that "korvane COMMAND --help" names, one a line, as "--name"
# or, when it takes a value ("--name VALUE" or "--name=VALUE"), as
# "--name VALUE".
_korvane_options()
{
    {
        "$1" "$2" --help 2>/dev/null | grep -oE -- '(^|[][ (|,])--?[a-zA-Z][a-zA-Z0-9-]*([ =][A-Z][A-Za-z.|]*)?' |
            sed -E -e 's/^[][ (|,]//' -e 's/=/ /'
        echo --help
    } | sort -u
}

# The choices a "--name PLACEHOLDER" option lists in its description
# ("aes256 (default), aes192, ... or none"), one a line.
_korvane_choices()
{
    "$1" "$2" --help 2>/dev/null | awk -v option="$3" '
        function emit(text,    items, count, i) {
            sub(/^[^:]*: /, "", text)
            # A list in parentheses ("a new TYPE file system (ext2, ext3,
            # ext4)") is the choice itself.
            if (match(text, /\([a-z0-9]+((, | or )[a-z0-9]+)+\)/)) {
                text = substr(text, RSTART + 1, RLENGTH - 2)
            }
            gsub(/\([^)]*\)/, "", text)
            gsub(/ or /, ",", text)
            count = split(text, items, ",")
            for (i = 1; i <= count; i++) {
                gsub(/^ +| +$/, "", items[i])
                if (items[i] ~ /^[a-z0-9]+$/) {
                    print items[i]
                }
            }
        }
        index($0, "  " option " ") == 1 { sub(/^ +[^ ]+ +[^ ]+ +/, ""); text = $0; found = 1; next }
        found && /^      / { sub(/^ +/, " "); text = text $0; next }
        found { emit(text); found = 0; exit }
        END { if (found) emit(text) }'
}

_korvane_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    elif [[ $1 == -d ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

_korvane()
{
    local korvane=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} option=
    local -i at=COMP_CWORD
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_korvane_commands "$korvane") --help" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]}

    # "--name=value" arrives as "--name", "=" and the value being typed.
    if [[ $cur == = ]]; then
        cur= option=${COMP_WORDS[COMP_CWORD - 1]}
    elif ((at >= 3)) && [[ ${COMP_WORDS[at - 1]} == = ]]; then
        option=${COMP_WORDS[at - 2]}
    elif ((at >= 2)); then
        option=${COMP_WORDS[at - 1]}
    fi

    local options
    options=$(_korvane_options "$korvane" "$command")
    local placeholder
    placeholder=$(awk -v option="$option" '$1 == option && NF == 2 { print $2 }' <<<"$options")
    if [[ -n $placeholder ]]; then
        case $placeholder in
        DIR) _korvane_files -d ;;
        FILE | PATH | IMAGE | CONTAINER | PEM | *.pem) _korvane_files ;;
        *) mapfile -t COMPREPLY < <(compgen -W "$(_korvane_choices "$korvane" "$command" "$option")" -- "$cur") ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '!seen[$1]++ { print $1 }' <<<"$options")" -- "$cur")
        return
    fi
    local actions
    if ((COMP_CWORD == 2)) && actions=$(_korvane_actions "$korvane" "$command") && [[ -n $actions ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$actions" -- "$cur")
        return
    fi
    _korvane_files
}

complete -F _korvane korvane

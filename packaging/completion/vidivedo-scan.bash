# SPDX-License-Identifier: MIT
# Bash completion for vidivedo-scan: its options, the values of --format, --match and --keep, and folders.

_vidivedo_scan() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local opts='--match --ext --all --exclude --min-size --max-size --max-depth --one-file-system -x --no-hidden
                --verify --no-verify --delete --trash --move-to --dry-run --record --format --jobs --keep --protect
                --reference --link --reflink --apply --cache --no-cache --help --version --'
    local i
    # An option's value given as --option=value reaches us as three words: --option, =, value.
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            prev=
            break
        fi
    done
    case $prev in
    --format)
        COMPREPLY=($(compgen -W 'tsv json paths0' -- "$cur"))
        return
        ;;
    --keep)
        # Rules separated by commas: the one being typed is the part after the last comma.
        local done=
        [[ $cur == *,* ]] && done=${cur%,*},
        COMPREPLY=($(compgen -P "$done" -W 'found first-folder newest oldest shortest-path longest-path' -- "${cur##*,}"))
        return
        ;;
    --apply | --record | --cache)
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --match)
        COMPREPLY=($(compgen -W 'name content folders' -- "$cur"))
        return
        ;;
    --protect | --reference | --move-to)
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --jobs)
        COMPREPLY=($(compgen -W "1 2 4 8 16 32 $(nproc 2>/dev/null)" -- "$cur"))
        return
        ;;
    --min-size | --max-size)
        # Bytes, or a number with K, M or G: a number typed is offered with each.
        if [[ $cur =~ ^[0-9]+$ ]]; then
            COMPREPLY=("$cur" "${cur}K" "${cur}M" "${cur}G")
        else
            COMPREPLY=($(compgen -W '4K 64K 1M 100M 1G' -- "$cur"))
        fi
        return
        ;;
    --max-depth)
        COMPREPLY=($(compgen -W '0 1 2 3 4 5' -- "$cur"))
        return
        ;;
    --ext | --exclude)
        COMPREPLY=() # free text
        return
        ;;
    esac
    if [[ $cur == -* && $i -eq $COMP_CWORD ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _vidivedo_scan vidivedo-scan

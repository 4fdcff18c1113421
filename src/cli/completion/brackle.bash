# brackle tab completion for bash. Enable it in ~/.bashrc with:
#   eval "$(brackle --completion bash)"
# The line up to the cursor goes to brackle whole, so that quotes and "--flag=value" are read
# as the command will read them; brackle answers with words already quoted for bash.
_brackle_complete() {
    local -a reply
    local file breaks=$' \t\n"\'@><=;|&(:'
    # Unset, COMP_WORDBREAKS leaves readline with bash's default break characters.
    mapfile -t reply < <(command brackle --complete bash "${COMP_WORDBREAKS-$breaks}" "${COMP_LINE:0:COMP_POINT}" 2>/dev/null)
    COMPREPLY=()
    case ${reply[0]} in
    words) COMPREPLY=("${reply[@]:1}") ;;
    files)
        # reply[1] goes before each name, reply[2] comes off its front; reply[3] is the path typed.
        compopt -o filenames 2>/dev/null
        while IFS= read -r file; do
            COMPREPLY+=("${reply[1]}${file#"${reply[2]}"}")
        done < <(compgen -f -- "${reply[3]}")
        ;;
    esac
}
complete -o nosort -F _brackle_complete brackle

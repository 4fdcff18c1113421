# brackle tab completion for bash. Enable it in ~/.bashrc with:
#   eval "$(brackle --completion bash)"
# The line up to the cursor goes to brackle whole, so that quotes and "--flag=value" are read
# as the command will read them; brackle answers with words already quoted for bash.
_brackle_complete() {
    local -a reply
    mapfile -t reply < <(command brackle --complete bash "$COMP_WORDBREAKS" "${COMP_LINE:0:COMP_POINT}" 2>/dev/null)
    COMPREPLY=()
    case ${reply[0]} in
    words) COMPREPLY=("${reply[@]:1}") ;;
    files$'\t'*)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "${reply[0]#files$'\t'}")
        ;;
    esac
}
complete -o nosort -F _brackle_complete brackle

# brackle tab completion for zsh. Enable it in ~/.zshrc with:
#   eval "$(brackle --completion zsh)"
_brackle() {
    local -a reply values displays
    local line value width=0
    reply=("${(@f)$(command brackle --complete zsh "${(@Q)words[1,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)}")
    case $reply[1] in
    words) ;;
    files$'\t'$'\t'*) _files; return ;;
    files$'\t'*) compset -P '*='; _files; return ;;
    *) return 1 ;;
    esac
    for line in "${(@)reply[2,-1]}"; do
        value=${line%%$'\t'*}
        values+=("$value")
        (( ${#value} > width )) && width=${#value}
    done
    for line in "${(@)reply[2,-1]}"; do
        if [[ $line == *$'\t'* ]]; then
            displays+=("${(r:width:)${line%%$'\t'*}}  -- ${line#*$'\t'}")
        else
            displays+=("$line")
        fi
    done
    # compadd quotes what it inserts, so ":" or blanks in a value need nothing more here.
    compadd -l -d displays -a values
}
(( $+functions[compdef] )) || { autoload -Uz compinit && compinit; }
compdef _brackle brackle

# brackle tab completion for zsh. Enable it in ~/.zshrc with:
#   eval "$(brackle --completion zsh)"
_brackle() {
    local -a reply values displays
    reply=("${(@f)$(command brackle --complete zsh "${(@Q)words[1,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)}")
    case $reply[1] in
    words|words$'\t'<->) ;;
    files$'\t'$'\t'*) _files; return ;;
    files$'\t'*) compset -P '[^=]#='; _files; return ;;
    *) return 1 ;;
    esac
    # Each line is a value, or a value, a tab and the text shown for it (padded by brackle).
    values=("${(@)reply[2,-1]%%$'\t'*}")
    displays=("${(@)reply[2,-1]#*$'\t'}")
    [[ $reply[1] == words$'\t'* ]] && compadd -x "(${reply[1]#words$'\t'} more not listed)"
    # compadd quotes what it inserts for the word's quoting state, so values go in as they are.
    compadd -l -d displays -a values
}
(( $+functions[compdef] )) || { autoload -Uz compinit && compinit; }
compdef _brackle brackle

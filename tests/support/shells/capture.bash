# bash capture.bash LINE: runs brackle's completion function as bash's programmable completion
# calls it for LINE with the cursor at its end, and prints COMPREPLY, one entry per line.
eval "$(brackle --completion bash)" || exit 2
COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
if [[ -z $COMP_LINE || $COMP_LINE == *[[:space:]] ]]; then COMP_WORDS+=(""); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_TYPE=9
COMP_KEY=9
_brackle_complete brackle "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi

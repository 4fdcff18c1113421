# zsh -f capture.zsh LINE: types LINE and a Tab into an interactive zsh under zpty, with compsys
# and brackle's completion loaded, and prints what compadd was asked to add: each match as it
# would be inserted ("hit" lines, after any prefix that compset kept) and each display string
# ("show" lines). Every wait is bounded.
zmodload zsh/zpty || exit 2
zpty z zsh -f -i || exit 2
zpty -w z 'PROMPT="" RPROMPT="" PS2=""'
# The dump in HOME makes every run after the first start in a moment.
zpty -w z 'autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump"'
zpty -w z 'eval "$(brackle --completion zsh)"'
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __hits __shown
  local i
  for (( i = 1; i < $#; i++ )); do [[ ${@[i]} == -d ]] && __shown=("${(@P)${@[i+1]}}"); done
  builtin compadd -A __hits "$@"
  local q; for q in "${__hits[@]}"; do print -r -- "<hit>$IPREFIX$q</hit>"; done
  for q in "${__shown[@]}"; do print -r -- "<show>$q</show>"; done
}'
zpty -w z "print -r -- '<ready>'"
zpty -r z out '*<ready>*' || exit 3
zpty -w -n z "$1"$'\t'
zpty -w z $'\C-u'"print -r -- '<done>'"
integer deadline=$(( SECONDS + 10 ))
all=""
while (( SECONDS < deadline )); do
  zpty -r -t z chunk && all+=$chunk
  [[ $all == *'<done>'* ]] && break
  sleep 0.05
done
zpty -d z
print -r -- "$all" | grep -o -e '<hit>.*</hit>' -e '<show>.*</show>' | sed -e 's/^<\(hit\|show\)>/\1 /' -e 's/<\/\(hit\|show\)>$//'

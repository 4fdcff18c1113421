# zsh -f bench/tab.zsh LINE: types LINE and one Tab into an interactive zsh under zpty, with
# compsys and brackle's completion loaded, as a user's Tab does it (the matches added, the common
# part inserted; no listing, so that no "do you wish to see all" prompt waits), then ends. Only the
# Tab's end is waited for: its time is this script's minus the same script's with a line that asks
# brackle nothing. Every wait is bounded.
zmodload zsh/zpty || exit 2
zpty z zsh -f -i || exit 2
zpty -w z 'PROMPT="" RPROMPT="" PS2=""; unsetopt AUTO_LIST LIST_AMBIGUOUS BEEP'
zpty -w z 'autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump"'
zpty -w z 'eval "$(brackle --completion zsh)"'
# The quotes split the markers as typed, so that only the command's output holds them whole.
zpty -w z "print -r -- '<rea''dy>'"
zpty -r z out '*<ready>*' || exit 3
zpty -w -n z "$1"$'\t'
zpty -w z $'\C-u'"print -r -- '<do''ne>'"
integer deadline=$(( SECONDS + 30 ))
all=""
while (( SECONDS < deadline )); do
  zpty -r -t z chunk && all+=$chunk
  [[ $all == *'<done>'* ]] && break
  sleep 0.005
done
zpty -d z
[[ $all == *'<done>'* ]]

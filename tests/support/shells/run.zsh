# zsh -f run.zsh SHELL LINE [SETUP]: starts SHELL (bash, zsh or fish) interactively under zpty
# with brackle's completion loaded and `brackle` defined as a function that only prints its
# arguments, runs SETUP there (a line of the shell's own, such as a user's rc file holds), types
# LINE, a Tab, then Enter, and prints each argument the function received as an "arg" line.
# A line left open (an unclosed quote) is abandoned with Ctrl-C. Every wait is bounded.
zmodload zsh/zpty || exit 2
shell=$1 line=$2 setup=${3:-}
case ${shell:t} in
bash)
  zpty z "$shell" --norc --noprofile -i || exit 2
  zpty -w z 'PS1= PS2=; eval "$(command brackle --completion bash)"; brackle() { printf "<arg>%s</arg>\n" "$@"; }'
  ;;
zsh)
  zpty z "$shell" -f -i || exit 2
  zpty -w z 'PROMPT= RPROMPT= PS2=; autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump"'
  zpty -w z 'eval "$(command brackle --completion zsh)"; brackle() { printf "<arg>%s</arg>\n" "$@"; }'
  ;;
fish)
  zpty z "$shell" --no-config -i || exit 2
  zpty -w z 'function fish_prompt; end; command brackle --completion fish | source'
  zpty -w z 'function brackle; printf "<arg>%s</arg>\n" $argv; end'
  ;;
*) exit 2 ;;
esac
[[ -n $setup ]] && zpty -w z "$setup"
# The quotes split the marker as typed, so that only the command's output holds it whole.
zpty -w z 'echo "<rea""dy>"'
zpty -r -t z >/dev/null
integer deadline=$(( SECONDS + 15 ))
all=""
until [[ $all == *'<ready>'* ]] || (( SECONDS > deadline )); do
  zpty -r -t z chunk && all+=$chunk
  sleep 0.05
done
[[ $all == *'<ready>'* ]] || exit 3
zpty -w -n z "$line"$'\t'
sleep 1
zpty -w -n z $'\r'
sleep 0.5
zpty -w -n z $'\C-c'
sleep 0.2
zpty -w z 'echo "<do""ne>"'
all=""
deadline=$(( SECONDS + 15 ))
until [[ $all == *'<done>'* ]] || (( SECONDS > deadline )); do
  zpty -r -t z chunk && all+=$chunk
  sleep 0.05
done
zpty -d z
print -r -- "$all" | tr -d '\r' | grep -o -e '<arg>.*</arg>' | sed -e 's/^<arg>/arg /' -e 's/<\/arg>$//'

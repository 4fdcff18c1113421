# fish --no-config capture.fish LINE: loads brackle's completion and prints what `complete -C`
# offers for LINE, one candidate per line with its description after a tab.
brackle --completion fish | source; or exit 2
complete -C "$argv[1]"

# brackle tab completion for fish. Enable it in ~/.config/fish/config.fish with:
#   brackle --completion fish | source
function __brackle_complete
    # The word as the command will read it, its quotes and escapes taken away.
    set -l current (commandline -ct | string unescape)
    set -l reply (command brackle --complete fish (commandline -opc) "$current" 2>/dev/null)
    set -l head (string split \t -- $reply[1])
    set -e reply[1]
    switch "$head[1]"
        case words
            for line in $reply
                printf '%s\n' $line
            end
        case files
            for path in (__fish_complete_path "$head[3]")
                printf '%s%s\n' "$head[2]" $path
            end
    end
end
complete -c brackle -f -a '(__brackle_complete)'

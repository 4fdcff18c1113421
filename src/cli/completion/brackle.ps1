# brackle tab completion for PowerShell. Enable it in $PROFILE with:
#   brackle --completion powershell | Out-String | Invoke-Expression
# It calls the executable itself, not npm's brackle.cmd or brackle.ps1, so no Node.js starts on a
# Tab. The command's text and the cursor go to it through the environment and a number: no word
# is passed as an argument, which PowerShell versions quote (or drop, when empty) differently.
Register-ArgumentCompleter -Native -CommandName 'brackle', 'brackle.exe', 'brackle.cmd', 'brackle.ps1' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $encoding = [Console]::OutputEncoding
    $env:BRACKLE_COMPLETION_LINE = $commandAst.Extent.Text
    try {
        try { [Console]::OutputEncoding = [Text.UTF8Encoding]::new($false) } catch { }
        $reply = @(& @BRACKLE_EXE@ --complete powershell ($cursorPosition - $commandAst.Extent.StartOffset) 2>$null)
    } finally {
        try { [Console]::OutputEncoding = $encoding } catch { }
        Remove-Item Env:\BRACKLE_COMPLETION_LINE -ErrorAction Ignore
    }
    if ($reply.Count -lt 2 -or $reply[0] -ne 'words') { return }
    foreach ($line in $reply[1..($reply.Count - 1)]) {
        $text, $item, $tip = $line -split "`t", 3
        [System.Management.Automation.CompletionResult]::new($text, $item, 'ParameterValue', $tip)
    }
}

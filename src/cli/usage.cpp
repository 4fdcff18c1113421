/*
 * Holds the general help as one string literal and hands out a view of it, which stays valid for
 * the whole run and costs no allocation.
 */
#include "cli/usage.h"

namespace brackle {

// The dispatcher prints this for an empty command line, for a leading -h or --help, and for help
// without a name. It is written by hand, not derived from the dispatcher's branches or the
// built-in help pages, so a new or renamed command has to be entered in all three places.
std::string_view usageText() {
    // Adjacent literals join into one text, with each piece ending in its own line break; callers
    // add none. Columns are aligned with blanks inside the literals. The backslash pair near the
    // end prints as a single backslash, which continues the shell example on its next line.
    return "brackle \u2014 shell access to your Brackle workspace\n"
           "\n"
           "  brackle <command> [--flag value ...]\n"
           "  brackle login              sign in via browser (MCP OAuth + PKCE)\n"
           "  brackle logout             forget the local session\n"
           "  brackle whoami             show how you are authenticated\n"
           "  brackle orgs               list organizations included in this login\n"
           "  brackle org <slug>         switch locally; does not open the browser\n"
           "  brackle upgrade            install the current version\n"
           "  brackle skill              print the Zarn working conventions (the skill)\n"
           "  brackle skill install      write it to ./.claude/skills/brackle/ (--global for ~/.claude)\n"
           "  brackle --version\n"
           "  brackle help [command]\n"
           "  brackle <command> --help  same command help, without executing it\n"
           "  brackle commands\n"
           "  brackle --refresh          re-read the tool catalogue from the server\n"
           "\n"
           "Environment (optional \u2014 'brackle login' is the normal path):\n"
           "  BRACKLE_API_KEY   an mrv_ key, for CI and automation; overrides the session\n"
           "  BRACKLE_MCP_URL   default https://api.mervane.dev/v1/mcp\n"
           "  BRACKLE_CACHE     catalogue cache path (default ~/.mervane/tools.json)\n"
           "  BRACKLE_CREDENTIALS  session path (default ~/.mervane/credentials, 0600)\n"
           "  MERVANE_* names remain accepted for compatibility\n"
           "\n"
           "Output is the tool's JSON, so it pipes:\n"
           "  brackle get-release-status --zarn-id foostg | jq -r .latest_attempt.id\n"
           "\n"
           "A flag that takes JSON also reads it from a file, or from stdin for '-'. No shell\n"
           "rewrites a file's contents, which is what makes this the reliable form on Windows\n"
           "(PowerShell drops the inner double quotes from a native command's arguments):\n"
           "  brackle browser-check --zarn-id foostg --url https://foostg.mervane.app \\\n"
           "    --checks-file checks.json\n";
}

}  // namespace brackle

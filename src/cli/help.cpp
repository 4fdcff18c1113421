/*
 * Answers help requests for a command name: a fixed table of built-in pages is searched first, and
 * a name missing there is looked up in the tool catalogue, whose pages printToolHelp writes. That
 * order lets help for a built-in command work without loading the catalogue. A name found in
 * neither place becomes an error that suggests similar commands; it is built here but thrown by
 * the caller.
 */
#include "cli/help.h"

#include "catalog/catalog_loader.h"
#include "cli/tool_help.h"
#include "core/terminal_text.h"
#include "core/text.h"

namespace brackle {

namespace {

struct BuiltInPage {
    std::string_view name;
    std::string_view summary;
    std::string_view flags;
};

constexpr std::string_view kNoFlags = "takes no flags";

// Lookup is by exact name, so version and --version need an entry each. The two-word key "skill
// install" is asked for as a whole by the dispatcher when install follows skill.
constexpr BuiltInPage kBuiltInPages[] = {
    {"org", "Switch the active organization locally without signing in again.\n\n  brackle org <slug>",
     "takes one organization slug; see `brackle orgs`"},
    {"orgs", "List every organization included in the current login; * marks the active one.", kNoFlags},
    {"login", "Sign in through the browser using MCP OAuth with PKCE.", kNoFlags},
    {"logout", "Forget the locally stored Mervane session.", kNoFlags},
    {"whoami", "Show which credential source is active without printing the credential.", kNoFlags},
    {"upgrade", "Install the current Mervane CLI with npm.", kNoFlags},
    {"version", "Print the Mervane CLI version.", kNoFlags},
    {"--version", "Print the Mervane CLI version.", kNoFlags},
    {"commands", "List commands from the cached or server-provided tool catalogue.", kNoFlags},
    {"--refresh", "Refresh the local tool catalogue from Mervane.", kNoFlags},
    {"skill",
     "Print the embedded Brackle working conventions, or install them for coding agents.\n\n"
     "  brackle skill\n  brackle skill install [--global]",
     "skill install flags:\n  --global    install under ~/.claude instead of the current project"},
    {"skill install", "Install the embedded Mervane working conventions for coding agents.",
     "flags:\n  --global    install under ~/.claude instead of the current project"},
};

}  // namespace

bool printBuiltInHelp(std::ostream& out, std::string_view name) {
    for (const auto& page : kBuiltInPages) {
        if (page.name != name) continue;
        out << "brackle " << page.name << "\n\n" << page.summary << "\n\n" << page.flags << '\n';
        return true;
    }
    return false;
}

void printCommandHelp(Context& ctx, std::string_view name) {
    if (printBuiltInHelp(ctx.io.out, name)) return;
    const Catalog cat = loadCatalog(ctx, CatalogSource::CacheFirst);
    if (const Tool* found = find(cat, name)) {
        printToolHelp(ctx.io.out, *found);
        return;
    }
    // Reuses the catalogue just loaded, so the suggestions cost no second load.
    throw unknownCommand(cat, name);
}

Error unknownCommand(const Catalog& cat, std::string_view word) {
    std::string suggestions;
    for (const auto& name : commands(cat)) {
        const std::string_view candidate(name);
        // A name is suggested when either text contains the other, case included: "release" finds
        // "get-release-status", and "get-release-status-now" finds it too. An empty word is
        // contained in every name and so suggests them all.
        if (candidate.find(word) == std::string_view::npos && word.find(candidate) == std::string_view::npos) continue;
        if (!suggestions.empty()) suggestions += ", ";
        suggestions += terminalSafe(name, LineBreaks::Escape);
    }
    if (suggestions.empty()) {
        return Error("unknown command " + quote(word) + " \u2014 run `brackle commands` to list them");
    }
    return Error("unknown command " + quote(word) + " \u2014 did you mean: " + suggestions);
}

}  // namespace brackle

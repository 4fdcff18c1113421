#include "cli/dispatch.h"

#include <algorithm>

#include "auth/login.h"
#include "auth/session_commands.h"
#include "catalog/catalog_cache.h"
#include "catalog/catalog_loader.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/usage.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "core/version.h"
#include "flags/args.h"
#include "mcp/call.h"
#include "mcp/tool_result.h"
#include "platform/executable_path.h"
#include "upkeep/skill.h"
#include "upkeep/upgrade.h"

namespace brackle {

void requireNoArgs(std::string_view command, const std::vector<std::string>& rest) {
    if (rest.empty()) return;
    const std::string& first = rest.front();
    std::string name(command);
    if (!first.empty() && first.front() == '-') {
        throw Error("unknown flag " + first + " for " + name + " \u2014 see `brackle help " + name + "`");
    }
    throw Error(name + " takes no arguments \u2014 see `brackle help " + name + "`");
}

namespace {

bool isHelpFlag(std::string_view arg) { return arg == "-h" || arg == "--help"; }

void runTool(Context& ctx, const std::string& word, const std::vector<std::string>& rest) {
    // A tool command never runs from the cache: the catalogue is fetched, cached and searched in
    // one pass.
    const CatalogForCommand fetched = loadCatalogForCommand(ctx, word);
    if (!fetched.found) throw unknownCommand(fetched.names, word);
    const Tool* found = &*fetched.found;
    ToolArguments arguments = parseArgs(ctx, *found, rest);
    auto missing = missingRequired(*found, arguments);
    if (!missing.empty()) throw missingRequiredError(*found, missing);
    nlohmann::json params = nlohmann::json::object();
    params["name"] = found->name;
    params["arguments"] = arguments.is_null() ? nlohmann::json::object() : std::move(arguments);
    const platform::PaddedBytes result = call(ctx, "tools/call", params);
    // The tool's own account of a failed run is printed as any other output, and the command
    // then fails, so that a script or an agent can tell from the status alone.
    if (printToolResult(ctx.io.out, result.text()) == ToolOutcome::ReportedFailure) {
        throw Error(terminalSafe(commandName(found->name), LineBreaks::Escape) + " reported a failure");
    }
}

// The listing needs only the names: a usable cache is checked through without building the
// whole catalogue; without one, the catalogue is fetched and cached as a cache-first load does.
std::vector<std::string> listedCommands(Context& ctx) {
    try {
        std::vector<std::string> names = loadCachedCommands(ctx.paths.cache);
        if (ctx.trace) ctx.trace.line("catalogue: cache " + ctx.paths.cache + " read (" + std::to_string(names.size()) + " commands)");
        return names;
    } catch (const Error& unusable) {
        if (ctx.trace) ctx.trace.line("catalogue: cache not used: " + unusable.message());
        return commands(loadCatalog(ctx, CatalogSource::ForcedFetch));
    }
}

}  // namespace

void run(Context& ctx, const std::vector<std::string>& args) {
    std::ostream& out = ctx.io.out;
    if (ctx.trace) {
        ctx.trace.line(std::string("brackle ") + std::string(kVersion));
        traceSettings(ctx.trace, ctx.env, ctx.paths, ctx.mountedKeyPath);
    }
    if (args.empty() || isHelpFlag(args[0])) {
        out << usageText();
        return;
    }
    const std::string& word = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());

    // Neither has a help page: a --help after them is a word to complete or a shell's name.
    if (word == kCompleteWord) {
        runCompletion(ctx, rest);
        return;
    }
    // Said once, before the command that would have read them; a Tab above says nothing.
    warnOfPlantedFiles(ctx.paths, ctx.io.err);
    if (word == "--completion") {
        printCompletionScript(ctx, rest, platform::ownExecutablePath());
        return;
    }
    if (word == "help") {
        if (rest.empty()) {
            out << usageText();
        } else if (rest.size() == 1) {
            printCommandHelp(ctx, rest[0]);
        } else {
            throw Error("help expects exactly one command \u2014 use `brackle help <command>`");
        }
        return;
    }
    if (std::any_of(rest.begin(), rest.end(), isHelpFlag)) {
        if (word == "skill" && rest[0] == "install") {
            printBuiltInHelp(out, "skill install");
        } else {
            printCommandHelp(ctx, word);
        }
        return;
    }
    if (word == "--version" || word == "version") {
        requireNoArgs(word, rest);
        out << kVersion << '\n';
    } else if (word == "upgrade") {
        requireNoArgs(word, rest);
        upgrade(ctx);
    } else if (word == "skill") {
        skillCommand(ctx, rest);
    } else if (word == "login") {
        requireNoArgs(word, rest);
        login(ctx);
    } else if (word == "logout") {
        requireNoArgs(word, rest);
        logout(ctx);
    } else if (word == "whoami") {
        requireNoArgs(word, rest);
        whoami(ctx);
    } else if (word == "orgs") {
        requireNoArgs(word, rest);
        listOrganizations(ctx);
    } else if (word == "org") {
        if (rest.size() != 1 || (!rest[0].empty() && rest[0].front() == '-')) {
            throw Error("org expects one organization slug \u2014 use `brackle orgs` to list them");
        }
        selectOrganization(ctx, rest[0]);
    } else if (word == "--refresh") {
        requireNoArgs(word, rest);
        Catalog cat = loadCatalog(ctx, CatalogSource::ForcedFetch);
        out << "refreshed: " << cat.tools.size() << " commands\n";
    } else if (word == "commands") {
        requireNoArgs(word, rest);
        for (const auto& name : listedCommands(ctx)) out << terminalSafe(name, LineBreaks::Escape) << '\n';
    } else {
        runTool(ctx, word, rest);
    }
}

}  // namespace brackle

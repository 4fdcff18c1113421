#include "cli/completion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <span>

#include "auth/credentials_store.h"
#include "catalog/catalog.h"
#include "catalog/catalog_cache.h"
#include "catalog/command_index.h"
#include "cli/completion_scripts.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "flags/args.h"

namespace brackle {

namespace {

struct Word {
    std::string_view name;
    std::string_view description;
};

// The built-in first words. The ones that begin with "-" are offered only to a word that does.
constexpr Word kBuiltIns[] = {
    {"login", "sign in via browser (MCP OAuth + PKCE)"},
    {"logout", "forget the local session"},
    {"whoami", "show how you are authenticated"},
    {"orgs", "list organizations included in this login"},
    {"org", "switch locally; does not open the browser"},
    {"upgrade", "install the current version"},
    {"skill", "print the Zarn working conventions (the skill)"},
    {"help", "a command's help page"},
    {"commands", "list the tool commands"},
    {"version", "print the version"},
    {"--version", "print the version"},
    {"--refresh", "re-read the tool catalogue from the server"},
    {"--help", "the usage text"},
    {"--completion", "print the tab-completion script of a shell"},
};

// The names that have a built-in help page.
constexpr std::string_view kHelpPages[] = {"org",     "orgs",      "login",    "logout",    "whoami", "upgrade",
                                           "version", "--version", "commands", "--refresh", "skill"};

constexpr Word kShells[] = {{"bash", ""}, {"zsh", ""}, {"fish", ""}, {"powershell", ""}};

bool isBuiltIn(std::string_view word) {
    return std::any_of(std::begin(kBuiltIns), std::end(kBuiltIns), [&](const Word& w) { return w.name == word; });
}

void addWords(Completion& out, std::span<const Word> words, std::string_view current) {
    const bool dashed = startsWith(current, "-");
    for (const Word& w : words) {
        if (startsWith(w.name, "-") && !dashed) continue;
        out.candidates.push_back({std::string(w.name), std::string(w.description)});
    }
}

void addToolCommands(Completion& out, const std::vector<CommandSummary>& commands) {
    std::vector<Candidate> tools;
    tools.reserve(commands.size());
    for (const CommandSummary& c : commands) tools.push_back({c.command, c.summary});
    std::stable_sort(tools.begin(), tools.end(), [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
    for (auto& t : tools) {
        // Duplicate names, and names the built-ins already offer, are offered once.
        if (!out.candidates.empty() && out.candidates.back().value == t.value) continue;
        if (isBuiltIn(t.value)) continue;
        out.candidates.push_back(std::move(t));
    }
}

// The text a user types for one "enum" value kept as JSON: a string's content, or the token.
std::string typedEnumValue(const std::string& json) {
    if (json.empty() || json.front() != '"') return json;
    try {
        return nlohmann::json::parse(json).get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

const PropSchema* propertyOf(const Tool& tool, const std::string& name) {
    if (!tool.inputSchema.properties) return nullptr;
    auto it = tool.inputSchema.properties->find(name);
    return it == tool.inputSchema.properties->end() ? nullptr : &it->second;
}

bool isJsonType(const PropSchema& prop) { return prop.type == "array" || prop.type == "object"; }

// The candidates for the value of the property (or companion) key, each written after prefix.
void addValues(Completion& out, const Tool& tool, const std::string& key, std::string_view prefix) {
    if (jsonFileFlagTarget(tool, key)) {
        out.kind = CompletionKind::Files;
        out.filePrefix = prefix;
        return;
    }
    const PropSchema* prop = propertyOf(tool, key);
    if (prop == nullptr) return;
    const std::vector<std::string>* values = &prop->enumValues;
    if (values->empty() && prop->type == "array" && prop->items) values = &prop->items->enumValues;
    if (!values->empty()) {
        for (const auto& json : *values) {
            std::string typed = typedEnumValue(json);
            if (!typed.empty()) out.candidates.push_back({std::string(prefix) + typed, ""});
        }
    } else if (prop->type == "boolean") {
        for (const char* value : {"true", "false"}) out.candidates.push_back({std::string(prefix) + value, ""});
    }
}

// The tool's flags not yet given (an array's flags stay on offer), companions, and --help.
void addFlags(Completion& out, const Tool& tool, const std::set<std::string>& given) {
    if (tool.inputSchema.properties) {
        const auto& required = tool.inputSchema.required;
        for (const auto& [name, prop] : *tool.inputSchema.properties) {
            if (given.count(name) != 0 && prop.type != "array") continue;
            std::string description = summaryLine(prop.description);
            if (required && std::find(required->begin(), required->end(), name) != required->end()) {
                description += description.empty() ? "(required)" : "  (required)";
            }
            out.candidates.push_back({flagName(name), std::move(description)});
            if (isJsonType(prop) && propertyOf(tool, name + "_file") == nullptr) {
                out.candidates.push_back({flagName(name) + "-file", "read " + flagName(name) + " from a file, or - for stdin"});
            }
        }
    }
    out.candidates.push_back({"--help", "this command's help page"});
}

bool isFlag(std::string_view word) { return word.size() >= 2 && startsWith(word, "--"); }

// The property a flag writes: its own, or the JSON property of a companion.
std::string targetOf(const Tool& tool, std::string_view flag) {
    std::string key = argName(flag);
    if (auto target = jsonFileFlagTarget(tool, key)) return *target;
    return key;
}

// Follows the flags as the parser reads them, so that a flag's value is told from a flag.
void completeToolArguments(Completion& out, const Tool& tool, const std::vector<std::string>& words) {
    const std::size_t last = words.size() - 1;
    const std::string& current = words[last];
    std::set<std::string> given;
    for (std::size_t i = 1; i < last; ++i) {
        const std::string& word = words[i];
        if (!isFlag(word)) continue;  // a stray word, which the command will refuse
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) {
            given.insert(targetOf(tool, word.substr(0, equals)));
            continue;
        }
        given.insert(targetOf(tool, word));
        if (i + 1 == last) {
            if (isFlag(current)) break;
            const std::string key = argName(word);
            addValues(out, tool, key, "");
            const PropSchema* prop = propertyOf(tool, key);
            // A boolean flag stands alone as well: the next flag may follow it.
            if (prop != nullptr && prop->type == "boolean") addFlags(out, tool, given);
            return;
        }
        if (!isFlag(words[i + 1])) ++i;  // its value
    }
    const std::size_t equals = current.find('=');
    if (isFlag(current) && equals != std::string::npos) {
        addValues(out, tool, argName(current.substr(0, equals)), current.substr(0, equals + 1));
        return;
    }
    if (current.empty() || startsWith(current, "-")) addFlags(out, tool, given);
}

}  // namespace

std::optional<Shell> shellNamed(std::string_view name) {
    if (name == "bash") return Shell::Bash;
    if (name == "zsh") return Shell::Zsh;
    if (name == "fish") return Shell::Fish;
    if (name == "powershell") return Shell::PowerShell;
    return std::nullopt;
}

std::string completionScript(Shell shell, std::string_view exePath) {
    switch (shell) {
    case Shell::Bash: return std::string(bashCompletionScript());
    case Shell::Zsh: return std::string(zshCompletionScript());
    case Shell::Fish: return std::string(fishCompletionScript());
    case Shell::PowerShell: break;
    }
    // A literal in single quotes, where only the quote itself needs doubling.
    const std::string literal = "'" + replaceAll(exePath.empty() ? "brackle" : exePath, "'", "''") + "'";
    return replaceAll(powerShellCompletionScript(), "@BRACKLE_EXE@", literal);
}

Completion completeWords(const CompletionSources& sources, const std::vector<std::string>& words) {
    Completion out;
    if (words.empty()) return completeWords(sources, {""});
    const std::string& current = words.back();
    if (words.size() == 1) {
        addWords(out, kBuiltIns, current);
        addToolCommands(out, sources.commands);
        return out;
    }
    const std::string& command = words.front();
    const std::size_t position = words.size() - 1;  // of the word being completed, after the command
    if (command == "help") {
        if (position != 1) return out;
        for (std::string_view name : kHelpPages) {
            if (!startsWith(name, "-") || startsWith(current, "-")) out.candidates.push_back({std::string(name), ""});
        }
        addToolCommands(out, sources.commands);
    } else if (command == "skill") {
        if (position == 1) out.candidates.push_back({"install", "write it to ./.claude/skills/brackle/ (--global for ~/.claude)"});
        if (position == 2 && words[1] == "install") {
            out.candidates.push_back({"--global", "install under ~/.claude instead of the current project"});
        }
    } else if (command == "org") {
        if (position != 1) return out;
        for (const auto& slug : sources.organizations) {
            out.candidates.push_back({slug, slug == sources.activeOrganization ? "current organization" : ""});
        }
    } else if (command == "--completion") {
        if (position == 1) addWords(out, kShells, current);
    } else if (!isBuiltIn(command) && sources.catalog != nullptr && sources.catalog->found) {
        completeToolArguments(out, *sources.catalog->found, words);
    }
    return out;
}

namespace {

// Appends the code point at text[pos] (or the one invalid byte there) and steps past it.
void takeCharacter(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t length = 1;
    decodeUtf8(text, pos, length);
    out.append(text.substr(pos, length));
    pos += length;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The words of line: blankAt(pos) gives the length of the break between words that starts at pos
// (0 where a word goes on), and takeToken(pos, word) reads one piece of a word into word, moving pos
// past it. The last word, empty after a break, is the one being completed.
template <typename BlankAt, typename TakeToken>
SplitLine splitWords(std::string_view line, BlankAt blankAt, TakeToken takeToken) {
    SplitLine split;
    std::string word;
    std::string raw;
    bool inWord = false;
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (const std::size_t blank = blankAt(pos)) {
            if (inWord) split.words.push_back(std::move(word));
            word.clear();
            raw.clear();
            inWord = false;
            pos += blank;
            continue;
        }
        inWord = true;
        const std::size_t start = pos;
        takeToken(pos, word);
        raw.append(line.substr(start, pos - start));
    }
    split.words.push_back(std::move(word));
    split.lastRaw = std::move(raw);
    return split;
}

}  // namespace

SplitLine splitPosixLine(std::string_view line) {
    const auto blankAt = [&](std::size_t pos) -> std::size_t { return isBlank(line[pos]) ? 1 : 0; };
    const auto takeToken = [&](std::size_t& pos, std::string& word) {
        const char c = line[pos];
        if (c == '\\') {
            ++pos;
            // A backslash before a line end joins the lines.
            if (pos < line.size() && line[pos] == '\n') {
                ++pos;
            } else if (pos < line.size()) {
                takeCharacter(line, pos, word);
            }
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', pos + 1);
            const std::size_t end = close == std::string_view::npos ? line.size() : close;
            word.append(line.substr(pos + 1, end - pos - 1));
            pos = close == std::string_view::npos ? end : end + 1;
        } else if (c == '"') {
            ++pos;
            while (pos < line.size() && line[pos] != '"') {
                if (line[pos] == '\\' && pos + 1 < line.size() && std::string_view("\"\\$`").find(line[pos + 1]) != std::string_view::npos) {
                    ++pos;
                }
                takeCharacter(line, pos, word);
            }
            if (pos < line.size()) ++pos;
        } else {
            takeCharacter(line, pos, word);
        }
    };
    return splitWords(line, blankAt, takeToken);
}

// PowerShell's two kinds of quoted text: 'verbatim' and "expandable", where a backtick escapes.
enum class QuoteKind { Verbatim, Expandable };

// Reads the quoted text that starts at pos (on its opening quote) into word, up to and past its
// closing quote or to the end of the line; a doubled quote inside stands for one.
void takePowerShellQuoted(std::string_view line, std::size_t& pos, std::string& word, QuoteKind kind) {
    const char quote = line[pos];
    ++pos;
    while (pos < line.size()) {
        if (line[pos] == quote) {
            if (pos + 1 < line.size() && line[pos + 1] == quote) {
                word += quote;
                pos += 2;
                continue;
            }
            ++pos;
            return;
        }
        if (kind == QuoteKind::Expandable && line[pos] == '`' && pos + 1 < line.size()) ++pos;
        takeCharacter(line, pos, word);
    }
}

SplitLine splitPowerShellLine(std::string_view line) {
    const auto blankAt = [&](std::size_t pos) -> std::size_t {
        const char c = line[pos];
        // A backtick before a line end continues the command on the next line, like a blank.
        if (c == '`' && pos + 1 < line.size() && (line[pos + 1] == '\n' || line[pos + 1] == '\r')) return 2;
        return isBlank(c) || c == '\r' ? 1 : 0;
    };
    const auto takeToken = [&](std::size_t& pos, std::string& word) {
        const char c = line[pos];
        if (c == '`') {
            ++pos;
            if (pos < line.size()) takeCharacter(line, pos, word);
        } else if (c == '\'') {
            takePowerShellQuoted(line, pos, word, QuoteKind::Verbatim);
        } else if (c == '"') {
            takePowerShellQuoted(line, pos, word, QuoteKind::Expandable);
        } else {
            takeCharacter(line, pos, word);
        }
    };
    return splitWords(line, blankAt, takeToken);
}

std::size_t utf16PositionToBytes(std::string_view text, std::size_t units) {
    std::size_t pos = 0;
    while (units > 0 && pos < text.size()) {
        std::size_t length = 1;
        const long codePoint = decodeUtf8(text, pos, length);
        const std::size_t width = codePoint >= 0x10000 ? 2 : 1;
        if (width > units) break;  // the cursor cannot stand inside a character
        units -= width;
        pos += length;
    }
    return pos + units;
}

namespace {

// Characters that a POSIX shell reads as something other than themselves in a word.
bool posixSpecial(char c) {
    return std::string_view(" \t\n\\'\"`$&|;<>()[]{}*?!#~^").find(c) != std::string_view::npos;
}

std::string posixEscaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (posixSpecial(c)) out += '\\';
        out += c;
    }
    return out;
}

// Characters that end or change a bare word of PowerShell.
bool needsPowerShellQuotes(std::string_view value) {
    if (value.empty()) return true;
    if (std::string_view("@#<>").find(value.front()) != std::string_view::npos) return true;
    return value.find_first_of(" \t'\"`$&|;,(){}<>\xe2") != std::string_view::npos;
}

std::string powerShellQuoted(std::string_view value) {
    if (!needsPowerShellQuotes(value)) return std::string(value);
    // Curly quotes are quotes to PowerShell too; doubling them inside '...' keeps them literal.
    std::string text = replaceAll(value, "'", "''");
    for (const char* curly : {"\u2018", "\u2019", "\u201a", "\u201b"}) text = replaceAll(text, curly, std::string(curly) + curly);
    return "'" + text + "'";
}

// Candidates that a line of the script's input cannot carry, or no one could type.
bool typeable(std::string_view value) { return !hasAsciiControl(value); }

std::vector<Candidate> startingWith(std::vector<Candidate> candidates, std::string_view current) {
    std::erase_if(candidates, [&](const Candidate& c) { return !startsWith(c.value, current) || !typeable(c.value); });
    return candidates;
}

// Where bash's own idea of the word begins: after the last word-break character outside quotes,
// or after an opening quote that is not yet closed.
std::size_t bashWordStart(std::string_view raw, std::string_view wordBreaks) {
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t pos = 0; pos < raw.size(); ++pos) {
        const char c = raw[pos];
        if (quote != 0) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"') ++pos;
        } else if (c == '\\') {
            ++pos;
        } else if (c == '\'' || c == '"') {
            quote = c;
            start = pos + 1;
        } else if (wordBreaks.find(c) != std::string_view::npos) {
            start = pos + 1;
        }
    }
    return start;
}

// The sources, read from the cache and the session file alone; what cannot be read is left out.
struct LoadedSources {
    std::optional<CatalogForCommand> catalog;
    CompletionSources sources;
};

void loadSources(Context& ctx, const std::vector<std::string>& words, ToolText text, LoadedSources& loaded) {
    // Only what the word needs is read: the catalogue for the first word, a tool or help, the
    // session for org.
    const bool first = words.size() <= 1;
    const std::string command = first ? "" : words.front();
    if (first || command == "help" || !isBuiltIn(command)) {
        try {
            // Listing the commands needs their names alone, which the command index holds for
            // the cache file as it is now; a tool's flags need that tool alone.
            const bool listing = first || command == "help";
            std::optional<std::vector<CommandSummary>> indexed;
            if (listing) indexed = loadCommandIndex(ctx.paths.cache);
            if (indexed) {
                loaded.sources.commands = std::move(*indexed);
            } else if (listing) {
                loaded.catalog = loadCachedSummary(ctx.paths.cache, command, text);
                loaded.sources.catalog = &*loaded.catalog;
                loaded.sources.commands = summarizeCommands(loaded.catalog->names);
            } else {
                loaded.catalog = CatalogForCommand{{}, loadCachedTool(ctx.paths.cache, command)};
                loaded.sources.catalog = &*loaded.catalog;
            }
        } catch (const std::exception&) {
            // No cache, or one that does not read: the built-in commands are still offered.
        }
    }
    if (command == "org" && words.size() == 2) {
        try {
            const Credentials session = loadCredentials(ctx.paths.credentials);
            loaded.sources.organizations = organizationNames(session);
            loaded.sources.activeOrganization = activeOrganizationCredential(session).slug;
        } catch (const std::exception&) {
            // Not signed in: there is no slug to offer.
        }
    }
}

// Words after the program's own word.
std::vector<std::string> afterProgram(std::vector<std::string> words) {
    if (!words.empty()) words.erase(words.begin());
    return words;
}

void printDescribed(std::ostream& out, const Completion& completion) {
    for (const auto& c : completion.candidates) {
        if (!typeable(c.value)) continue;
        out << c.value;
        if (!c.description.empty()) out << '\t' << c.description;
        out << '\n';
    }
}

void completeBash(Context& ctx, std::string_view wordBreaks, std::string_view line) {
    SplitLine split = splitPosixLine(line);
    const std::vector<std::string> words = afterProgram(split.words);
    LoadedSources loaded;
    loadSources(ctx, words, ToolText::Names, loaded);
    const Completion completion = completeWords(loaded.sources, words);
    const std::string& current = words.empty() ? split.lastRaw : words.back();
    std::ostream& out = ctx.io.out;
    const std::size_t start = bashWordStart(split.lastRaw, wordBreaks);
    const bool quoted = start > 0 && (split.lastRaw[start - 1] == '\'' || split.lastRaw[start - 1] == '"');
    if (completion.kind == CompletionKind::Files) {
        out << "files\t" << current.substr(std::min(completion.filePrefix.size(), current.size())) << '\n';
        return;
    }
    out << "words\n";
    const std::string typedBefore = split.lastRaw.substr(0, start);
    for (const auto& c : startingWith(completion.candidates, current)) {
        if (quoted) {
            // Inside quotes the text goes in as it is; only a candidate that would close them is left out.
            const char quote = split.lastRaw[start - 1];
            if (c.value.find(quote) != std::string::npos) continue;
            const std::size_t before = current.size() - (split.lastRaw.size() - start);
            out << c.value.substr(std::min(before, c.value.size())) << '\n';
            continue;
        }
        // Bash replaces only its own word, which begins after the last word-break character.
        const std::string escaped = posixEscaped(c.value);
        if (!startsWith(escaped, typedBefore)) continue;
        out << escaped.substr(typedBefore.size()) << '\n';
    }
}

void completeDescribed(Context& ctx, const std::vector<std::string>& shellWords) {
    const std::vector<std::string> words = afterProgram(shellWords);
    LoadedSources loaded;
    loadSources(ctx, words, ToolText::NamesAndDescriptions, loaded);
    const Completion completion = completeWords(loaded.sources, words);
    std::ostream& out = ctx.io.out;
    if (completion.kind == CompletionKind::Files) {
        const std::string current = words.empty() ? "" : words.back();
        out << "files\t" << completion.filePrefix << '\t' << current.substr(std::min(completion.filePrefix.size(), current.size()))
            << '\n';
        return;
    }
    out << "words\n";
    printDescribed(out, completion);
}

void completePowerShell(Context& ctx, std::string_view cursorText) {
    const std::string line = ctx.env.get("BRACKLE_COMPLETION_LINE").value_or("");
    std::size_t cursor = 0;
    const auto parsed = std::from_chars(cursorText.data(), cursorText.data() + cursorText.size(), cursor);
    if (parsed.ec != std::errc() || parsed.ptr != cursorText.data() + cursorText.size()) cursor = line.size();
    std::string before = line;
    const std::size_t bytes = utf16PositionToBytes(line, cursor);
    if (bytes <= line.size()) {
        before.resize(bytes);
    } else {
        before.append(bytes - line.size(), ' ');
    }
    SplitLine split = splitPowerShellLine(before);
    // A call through & or . names the program in the word after it.
    if (split.words.size() > 1 && (split.words.front() == "&" || split.words.front() == ".")) {
        split.words.erase(split.words.begin());
    }
    const std::vector<std::string> words = afterProgram(split.words);
    LoadedSources loaded;
    loadSources(ctx, words, ToolText::NamesAndDescriptions, loaded);
    const Completion completion = completeWords(loaded.sources, words);
    std::ostream& out = ctx.io.out;
    if (completion.kind == CompletionKind::Files) {
        out << "files\n";
        return;
    }
    out << "words\n";
    const std::string current = words.empty() ? "" : words.back();
    for (const auto& c : startingWith(completion.candidates, current)) {
        // PowerShell shows the tip when the list has no room for it; it must not be empty.
        out << powerShellQuoted(c.value) << '\t' << c.value << '\t' << (c.description.empty() ? c.value : c.description) << '\n';
    }
}

}  // namespace

void runCompletion(Context& ctx, const std::vector<std::string>& rest) {
    try {
        if (rest.empty()) return;
        const std::optional<Shell> shell = shellNamed(rest[0]);
        if (!shell) return;
        switch (*shell) {
        case Shell::Bash:
            if (rest.size() == 3) completeBash(ctx, rest[1], rest[2]);
            break;
        case Shell::Zsh:
        case Shell::Fish:
            completeDescribed(ctx, std::vector<std::string>(rest.begin() + 1, rest.end()));
            break;
        case Shell::PowerShell:
            if (rest.size() == 2) completePowerShell(ctx, rest[1]);
            break;
        }
    } catch (const std::exception&) {
        // A Tab that fails shows nothing; it never prints an error into the line being edited.
    }
}

void printCompletionScript(Context& ctx, const std::vector<std::string>& rest, std::string_view exePath) {
    if (rest.size() != 1) throw Error("--completion expects one shell \u2014 use bash, zsh, fish or powershell");
    const std::optional<Shell> shell = shellNamed(rest[0]);
    if (!shell) throw Error("unknown shell " + quote(rest[0]) + " \u2014 use bash, zsh, fish or powershell");
    ctx.io.out << completionScript(*shell, exePath);
}

}  // namespace brackle

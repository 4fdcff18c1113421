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
    const std::string literal = powerShellSingleQuoted(exePath.empty() ? "brackle" : exePath);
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

// Characters that a POSIX shell reads as something other than themselves in an unquoted word.
bool posixSpecial(char c) {
    return std::string_view(" \t\n\\'\"`$&|;<>()[]{}*?!#~^").find(c) != std::string_view::npos;
}

// Bytes a bare PowerShell word may hold as they are; anything else (Unicode blanks and
// separators, which its tokenizer splits at, quotes of every kind, wildcards, operators) is
// quoted.
bool powerShellBare(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("-_.:/+=").find(c) != std::string_view::npos;
}

}  // namespace

std::string powerShellSingleQuoted(std::string_view text) {
    // Inside '...' only the quote is special, and PowerShell knows five single quotes; each is
    // kept literal by doubling it.
    std::string out = "'";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        const long codePoint = decodeUtf8(text, pos, length);
        const std::string_view piece = text.substr(pos, length);
        out.append(piece);
        if (codePoint == '\'' || (codePoint >= 0x2018 && codePoint <= 0x201B)) out.append(piece);
        pos += length;
    }
    return out + "'";
}

std::optional<std::string> powerShellWord(std::string_view value) {
    // Windows PowerShell hands an argument to a program inside "..." without escaping a '"' in it,
    // or a '\' before its closing quote: such a value would reach brackle as other arguments.
    if (value.empty() || value.find('"') != std::string_view::npos || value.back() == '\\') return std::nullopt;
    if (std::all_of(value.begin(), value.end(), powerShellBare)) return std::string(value);
    return powerShellSingleQuoted(value);
}

BashWord bashWord(std::string_view raw, std::string_view wordBreaks) {
    // As readline finds it: the text after a quote still open at the end; otherwise the text after
    // the last break character that is neither escaped nor inside quotes. Quote characters are
    // never breaks while they quote.
    BashWord word;
    std::size_t openedAt = 0;
    for (std::size_t pos = 0; pos < raw.size(); ++pos) {
        const char c = raw[pos];
        if (word.quote == PosixQuote::Single) {
            if (c == '\'') word.quote = PosixQuote::None;
        } else if (c == '\\') {
            ++pos;
        } else if (word.quote == PosixQuote::Double) {
            if (c == '"') word.quote = PosixQuote::None;
        } else if (c == '\'' || c == '"') {
            word.quote = c == '\'' ? PosixQuote::Single : PosixQuote::Double;
            openedAt = pos + 1;
        } else if (wordBreaks.find(c) != std::string_view::npos) {
            word.start = pos + 1;
        }
    }
    if (word.quote != PosixQuote::None) word.start = openedAt;
    return word;
}

std::optional<std::string> bashText(std::string_view value, PosixQuote quote) {
    std::string out;
    for (char c : value) {
        switch (quote) {
        case PosixQuote::None:
            if (posixSpecial(c)) out += '\\';
            break;
        case PosixQuote::Single:
            // Nothing escapes inside '...', not even the quote itself.
            if (c == '\'') return std::nullopt;
            break;
        case PosixQuote::Double:
            // History expansion acts on '!' inside "...", and a backslash before it stays.
            if (c == '!') return std::nullopt;
            if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
            break;
        }
        out += c;
    }
    return out;
}

std::optional<std::string> bashInsertion(std::string_view raw, const BashWord& word, std::string_view value) {
    // What stands before bash's word is typed already and stays; the insertion writes the rest of
    // value in the quoting state the word is in.
    const std::string before = [&] {
        const SplitLine split = splitPosixLine(raw.substr(0, word.start));
        return split.words.empty() ? std::string() : split.words.back();
    }();
    if (!startsWith(value, before)) return std::nullopt;
    return bashText(value.substr(before.size()), word.quote);
}

namespace {

// Candidates a shell may be given at all: text that a line of the script's input can carry, that
// nothing the terminal acts on hides in, and that is short enough to be read.
bool offerable(std::string_view value) {
    return !value.empty() && value.size() <= kMaxCandidateBytes && !hasTerminalControl(value);
}

// The offerable candidates that begin with current, at most kMaxCandidates of them; omitted counts
// the matching ones left out for the cap.
std::vector<Candidate> matching(std::vector<Candidate> candidates, std::string_view current, std::size_t* omitted = nullptr) {
    std::erase_if(candidates, [&](const Candidate& c) { return !startsWith(c.value, current) || !offerable(c.value); });
    if (omitted != nullptr) *omitted = candidates.size() > kMaxCandidates ? candidates.size() - kMaxCandidates : 0;
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
    for (Candidate& c : candidates) {
        // Descriptions are made safe where they are made; one that is not (a hand-edited index) is dropped.
        if (hasTerminalControl(c.description)) c.description.clear();
    }
    return candidates;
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
                if (ctx.trace) ctx.trace.line("catalogue: command index used (" + std::to_string(indexed->size()) + " commands)");
                loaded.sources.commands = std::move(*indexed);
            } else if (listing) {
                loaded.catalog = loadCachedSummary(ctx.paths.cache, command, text);
                if (ctx.trace) ctx.trace.line("catalogue: cache " + ctx.paths.cache + " read (no command index fits it)");
                loaded.sources.catalog = &*loaded.catalog;
                loaded.sources.commands = summarizeCommands(loaded.catalog->names);
            } else {
                loaded.catalog = CatalogForCommand{{}, loadCachedTool(ctx.paths.cache, command)};
                if (ctx.trace) {
                    ctx.trace.line("catalogue: cache " + ctx.paths.cache + " read; " +
                                   (loaded.catalog->found ? "tool " + traceText(loaded.catalog->found->name) + " found" : "no tool found"));
                }
                loaded.sources.catalog = &*loaded.catalog;
            }
        } catch (const std::exception& unusable) {
            // No cache, or one that does not read: the built-in commands are still offered.
            if (ctx.trace) ctx.trace.line(std::string("catalogue: cache not used: ") + unusable.what());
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

// The characters (code points) of UTF-8 text, as padRight counts them.
std::size_t codePointCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last word of raw as a POSIX shell reads it: quotes and escapes taken away.
std::string unquotedPrefix(std::string_view raw) {
    const SplitLine split = splitPosixLine(raw);
    return split.words.empty() ? std::string() : split.words.back();
}

void completeBash(Context& ctx, std::string_view wordBreaks, std::string_view line) {
    SplitLine split = splitPosixLine(line);
    const std::vector<std::string> words = afterProgram(split.words);
    LoadedSources loaded;
    loadSources(ctx, words, ToolText::Names, loaded);
    const Completion completion = completeWords(loaded.sources, words);
    const std::string& current = words.empty() ? split.lastRaw : words.back();
    std::ostream& out = ctx.io.out;
    const BashWord word = bashWord(split.lastRaw, wordBreaks);
    if (completion.kind == CompletionKind::Files) {
        // Bash lists the files and replaces only its own word: the part of the flag inside that
        // word goes back in front of each file name ("keep"), and the part of the path before it
        // comes off ("cut"). One field a line: either may be empty.
        const std::string before = unquotedPrefix(std::string_view(split.lastRaw).substr(0, word.start));
        const std::string& prefix = completion.filePrefix;
        if (!startsWith(current, before) || !startsWith(current, prefix) || hasAsciiControl(current)) return;
        const std::string keep = before.size() < prefix.size() ? prefix.substr(before.size()) : "";
        const std::string cut = before.size() > prefix.size() ? before.substr(prefix.size()) : "";
        out << "files\n" << keep << '\n' << cut << '\n' << current.substr(prefix.size()) << '\n';
        return;
    }
    out << "words\n";
    for (const auto& c : matching(completion.candidates, current)) {
        const std::optional<std::string> text = bashInsertion(split.lastRaw, word, c.value);
        if (text && !text->empty()) out << *text << '\n';
    }
}

void completeDescribed(Context& ctx, Shell shell, const std::vector<std::string>& shellWords) {
    const std::vector<std::string> words = afterProgram(shellWords);
    LoadedSources loaded;
    loadSources(ctx, words, ToolText::NamesAndDescriptions, loaded);
    const Completion completion = completeWords(loaded.sources, words);
    std::ostream& out = ctx.io.out;
    const std::string current = words.empty() ? "" : words.back();
    if (completion.kind == CompletionKind::Files) {
        if (hasAsciiControl(current)) return;
        out << "files\t" << completion.filePrefix << '\t' << current.substr(std::min(completion.filePrefix.size(), current.size()))
            << '\n';
        return;
    }
    std::size_t omitted = 0;
    const std::vector<Candidate> candidates = matching(completion.candidates, current, &omitted);
    out << "words";
    if (shell == Shell::Zsh && omitted > 0) out << '\t' << omitted;
    out << '\n';
    if (shell == Shell::Fish) {
        for (const auto& c : candidates) {
            out << c.value;
            if (!c.description.empty()) out << '\t' << c.description;
            out << '\n';
        }
        return;
    }
    // zsh shows "value  -- description" with the values padded to one width; the padding is done
    // here, so that the script's work does not grow with the longest candidate.
    std::size_t width = 0;
    for (const auto& c : candidates) width = std::max(width, codePointCount(c.value));
    for (const auto& c : candidates) {
        out << c.value;
        if (!c.description.empty()) out << '\t' << padRight(c.value, width) << "  -- " << c.description;
        out << '\n';
    }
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
        // Past the command's text: after blanks, however many; one stands for them all.
        before += ' ';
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
    for (const auto& c : matching(completion.candidates, current)) {
        const std::optional<std::string> text = powerShellWord(c.value);
        if (!text) continue;
        // PowerShell shows the tip when the list has no room for it; it must not be empty.
        out << *text << '\t' << c.value << '\t' << (c.description.empty() ? c.value : c.description) << '\n';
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
            completeDescribed(ctx, *shell, std::vector<std::string>(rest.begin() + 1, rest.end()));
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

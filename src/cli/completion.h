#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_json.h"
#include "settings/context.h"

namespace brackle {

// The shells whose completion scripts the program carries.
enum class Shell { Bash, Zsh, Fish, PowerShell };

// The shell a word names ("bash", "zsh", "fish", "powershell"), or nothing.
std::optional<Shell> shellNamed(std::string_view name);

// The completion script of shell; the PowerShell one calls the executable at exePath directly
// (by name when exePath is empty).
std::string completionScript(Shell shell, std::string_view exePath);

// `--completion SHELL`: prints the script of the one shell named in rest (exePath as for
// completionScript); throws otherwise.
void printCompletionScript(Context& ctx, const std::vector<std::string>& rest, std::string_view exePath);

// One word that completion offers, and its one-line description (possibly empty).
struct Candidate {
    std::string value;
    std::string description;
};

// Whether the word being completed is a command word, a flag or a value, or a file name.
enum class CompletionKind { Words, Files };

// What completion offers for the word being completed.
struct Completion {
    CompletionKind kind = CompletionKind::Words;
    std::vector<Candidate> candidates;  // for Words, whole words, in the order offered
    std::string filePrefix;             // for Files, what precedes the path in the word ("--x-file=")
};

// What completion knows besides the command line, all of it read locally.
struct CompletionSources {
    std::vector<CommandSummary> commands;         // the tools' commands, in catalogue order
    const CatalogForCommand* catalog = nullptr;  // for the tool the command word finds; null without a usable cache
    std::vector<std::string> organizations;      // the stored session's slugs, sorted
    std::string activeOrganization;              // the slug in force, or empty
};

// The candidates for the last of words, the words after the program's name as the command will
// receive them; the last is the word being completed (empty after a blank). Not yet narrowed to
// the candidates that begin with it.
Completion completeWords(const CompletionSources& sources, const std::vector<std::string>& words);

// One command line split into the words a shell passes on.
struct SplitLine {
    std::vector<std::string> words;  // unquoted; the last is the word being completed
    std::string lastRaw;             // the last word as typed, quotes and escapes included
};

// Splits text typed at a POSIX shell prompt (blanks, '...', "...", backslash escapes).
SplitLine splitPosixLine(std::string_view line);

// Splits text typed at a PowerShell prompt ('...' with '', "..." with ` and "", ` escapes).
SplitLine splitPowerShellLine(std::string_view line);

// The byte offset in UTF-8 text of a position counted in UTF-16 units, as PowerShell counts the
// cursor; a position past the end gives the text's length plus the excess (blanks typed after
// the last word, which PowerShell leaves out of the command's text).
std::size_t utf16PositionToBytes(std::string_view text, std::size_t units);

// Candidates longer than this are never offered: no one types them, and shells slow down on them.
inline constexpr std::size_t kMaxCandidateBytes = 256;

// At most this many candidates go to a shell for one Tab.
inline constexpr std::size_t kMaxCandidates = 10000;

// The quoting state of a POSIX shell word at a point: outside quotes, inside an open '...', or
// inside an open "...".
enum class PosixQuote { None, Single, Double };

// The word bash replaces on a Tab: where it starts in the typed word, and the quote open there.
struct BashWord {
    std::size_t start = 0;
    PosixQuote quote = PosixQuote::None;
};

// Bash's word at the end of raw (the last word as typed), as readline finds it with the break
// characters wordBreaks.
BashWord bashWord(std::string_view raw, std::string_view wordBreaks);

// value written for bash in the quoting state quote, so that it reads back as itself with nothing
// expanded or run; nothing when that state cannot hold it.
std::optional<std::string> bashText(std::string_view value, PosixQuote quote);

// The text bash is to put in place of word, the end of raw, so that the whole word reads as value
// with nothing expanded or run; nothing when value does not go on from what is typed before word,
// or cannot be written in word's quoting state.
std::optional<std::string> bashInsertion(std::string_view raw, const BashWord& word, std::string_view value);

// text as a PowerShell literal in single quotes, every kind of single quote in it doubled.
std::string powerShellSingleQuoted(std::string_view text);

// value as one PowerShell argument that reaches the program unchanged: bare when it holds only
// plain ASCII letters, digits and "-_.:/+=", quoted otherwise; nothing when no version of
// PowerShell would pass it on whole (a '"', a '\' at its end) or it is empty.
std::optional<std::string> powerShellWord(std::string_view value);

// The first argument of the hidden entry point the completion scripts call.
inline constexpr std::string_view kCompleteWord = "--complete";

// The hidden entry point: `--complete bash WORDBREAKS LINE`, `--complete zsh|fish WORD...` (from
// the program's word on, the last being completed), `--complete powershell CURSOR` with the
// command's text in BRACKLE_COMPLETION_LINE. Prints what the script reads; reads only the cache and
// the session file, writes nothing, sends nothing, and never throws.
void runCompletion(Context& ctx, const std::vector<std::string>& rest);

}  // namespace brackle

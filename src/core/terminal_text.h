#pragma once
// What server and user text may look like on a terminal: the one rule for characters a terminal
// acts on, the quoting and escaping that follow it, and the cuts of server text for messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace brackle {

// True for the characters a terminal acts on instead of showing: C0, DEL, C1, and the
// bidirectional embeddings, overrides, isolates and marks that reorder what is shown.
bool isTerminalControl(char32_t codePoint);

// True when text holds a terminal control (line feed and tab included) or bytes that are not UTF-8.
bool hasTerminalControl(std::string_view text);

// Quotes text as a Go string literal ("%q"): escapes quotes, backslashes, control and
// non-printable characters; printable characters, non-ASCII included, stay as they are.
std::string quote(std::string_view text);

// What terminalSafe does with a line feed: keep it (multi-line text such as descriptions), or show
// it as \n so that the text stays on the one line it was given.
enum class LineBreaks { Keep, Escape };

// Server text made safe to write to a terminal: terminal controls other than line feed and tab
// become visible escapes (\x1b, \u009b, \u202e), as do bytes that are not UTF-8 (\xff);
// everything else, non-ASCII text included, stays as it is.
std::string terminalSafe(std::string_view text, LineBreaks lineBreaks = LineBreaks::Keep);

// How much of a server's text reaches a message unless the message names another length.
inline constexpr std::size_t kServerTextBytes = 300;

// Server text for a one-line message: cut to maxBytes (with "…") and made terminal-safe, line
// feeds shown as \n.
std::string serverTextLine(std::string_view text, std::size_t maxBytes = kServerTextBytes);

// How much of a description a one-line summary keeps.
inline constexpr std::size_t kSummaryBytes = 100;

// Server text as a one-line summary beside a name: its first line, trimmed, cut at a character
// boundary after at most maxBytes (with "…"), tabs as blanks, made terminal-safe with line feeds
// shown as \n. Holds no control character.
std::string summaryLine(std::string_view text, std::size_t maxBytes = kSummaryBytes);

}  // namespace brackle

#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brackle {

// Quotes text as a Go string literal ("%q"): escapes quotes, backslashes, control and
// non-printable characters; printable characters, non-ASCII included, stay as they are.
std::string quote(std::string_view text);

// What terminalSafe does with a line feed: keep it (multi-line text such as descriptions), or show
// it as \n so that the text stays on the one line it was given.
enum class LineBreaks { Keep, Escape };

// Server text made safe to write to a terminal: control characters (C0 other than line feed and
// tab, DEL, C1) become visible escapes (\x1b, \u009b), as do bytes that are not UTF-8 (\xff);
// everything else, non-ASCII text included, stays as it is.
std::string terminalSafe(std::string_view text, LineBreaks lineBreaks = LineBreaks::Keep);

// True for the code points Unicode counts as white space.
bool isUnicodeSpace(char32_t codePoint);

// The text without Unicode white space at either end.
std::string_view trimSpace(std::string_view text);

// The words of text, split at runs of Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text);

// The first maxBytes bytes of text with "…" appended when it was longer; may split a character.
std::string cutBytes(std::string_view text, std::size_t maxBytes);

// How much of a server's text reaches a message unless the message names another length.
inline constexpr std::size_t kServerTextBytes = 300;

// Server text for a one-line message: cut to maxBytes (with "…") and made terminal-safe, line
// feeds shown as \n.
std::string serverTextLine(std::string_view text, std::size_t maxBytes = kServerTextBytes);

// The text up to its first line feed (all of it when it has none).
std::string_view firstLine(std::string_view text);

// How much of a description a one-line summary keeps.
inline constexpr std::size_t kSummaryBytes = 100;

// Server text as a one-line summary beside a name: its first line, trimmed, cut at a character
// boundary after at most maxBytes (with "…"), tabs as blanks, made terminal-safe with line feeds
// shown as \n. Holds no control character.
std::string summaryLine(std::string_view text, std::size_t maxBytes = kSummaryBytes);

// A byte count for messages: whole mebibytes as "256 MiB", anything else as "1000 bytes".
std::string describeBytes(std::size_t bytes);

// Text padded with blanks on the right to width characters (code points); longer text stays whole.
std::string padRight(std::string_view text, std::size_t width);

// Every occurrence of from replaced by to, left to right without overlap.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// True when text begins with prefix / ends with suffix.
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// Decodes the UTF-8 sequence at text[pos]; returns the code point and sets length to the bytes
// used. An invalid sequence yields -1 with length 1.
long decodeUtf8(std::string_view text, std::size_t pos, std::size_t& length);

}  // namespace brackle

#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brackle {

// True for the code points Unicode counts as white space.
bool isUnicodeSpace(char32_t codePoint);

// The text without Unicode white space at either end.
std::string_view trimSpace(std::string_view text);

// The words of text, split at runs of Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text);

// The first maxBytes bytes of text with "…" appended when it was longer; may split a character.
std::string cutBytes(std::string_view text, std::size_t maxBytes);

// The text up to its first line feed (all of it when it has none).
std::string_view firstLine(std::string_view text);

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

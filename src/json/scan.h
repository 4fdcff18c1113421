#pragma once
#include <cstddef>
#include <string_view>

namespace brackle::json {

// The lexical pieces every reader and the re-indenter share.

// True for the four bytes JSON counts as white space: blank, tab, line feed, carriage return.
constexpr bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the first byte at or after pos that is not JSON white space. Inline: readers call
// it between every two tokens.
inline std::size_t skipSpace(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isJsonSpace(s[pos])) ++pos;
    return pos;
}

// The index just past the string token whose opening quote is at pos, or s.size() when it never
// closes. Escapes are stepped over, not checked: the text was validated before, or will be.
std::size_t stringEnd(std::string_view s, std::size_t pos);

// The index just past the number that starts at pos, by JSON's grammar
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; pos when no number starts there.
std::size_t numberEnd(std::string_view s, std::size_t pos);

// True when text is exactly one number by that grammar, whatever its size.
bool isJsonNumber(std::string_view text);

// The value of a hexadecimal digit, or -1.
int hexValue(char c);

}  // namespace brackle::json

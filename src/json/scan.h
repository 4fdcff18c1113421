#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Word-at-a-time tests, eight bytes for the price of one: most JSON text is long runs of plain
// string content.
inline constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kEachHighBit = 0x8080808080808080ULL;

// The eight bytes at p as one word, in memory order.
inline std::uint64_t loadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of x that is zero; exact for the first such byte in memory order.
constexpr std::uint64_t zeroBytes(std::uint64_t x) { return (x - kEachByte) & ~x & kEachHighBit; }

// The high bit of each byte of word that ends a run of string content: a quote, a backslash or a
// control character; exact for the first such byte. Bytes above 0x7F do not end a run.
constexpr std::uint64_t runEndBytes(std::uint64_t word) {
    const std::uint64_t control = (word - kEachByte * 0x20) & ~word & kEachHighBit;
    return control | zeroBytes(word ^ (kEachByte * '"')) | zeroBytes(word ^ (kEachByte * '\\'));
}

// The index of the first byte at or after pos that is a quote, a backslash or a control
// character, or s.size() when there is none.
std::size_t stringRunEnd(std::string_view s, std::size_t pos);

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

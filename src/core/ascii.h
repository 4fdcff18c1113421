#pragma once
// Byte-wise helpers for the ASCII parts of protocol text (schemes, header names, hosts, digits).
// Text outside ASCII passes through them unchanged; Unicode-aware work lives in core/text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle {

// Hex digits by value, for escapes and dumps.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// True for the bytes '0' to '9'.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True for the bytes 'A' to 'Z' and 'a' to 'z'.
constexpr bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for the control bytes 0x00 to 0x1F and 0x7F (DEL).
constexpr bool isAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// True when any byte of text is a control byte.
bool hasAsciiControl(std::string_view text);

// The byte with 'A' to 'Z' made lower case; every other byte as it is.
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with 'A' to 'Z' made lower case.
std::string asciiLowered(std::string_view text);

// True when a and b differ at most in the case of ASCII letters.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Names with values in the order they arrived (headers, query and form fields); a name may repeat.
using NamedValues = std::vector<std::pair<std::string, std::string>>;

// How a name is looked up in NamedValues.
enum class NameMatch { Exact, IgnoreAsciiCase };

// The value of the first entry called name, or "" when there is none.
std::string firstValue(const NamedValues& entries, std::string_view name, NameMatch match = NameMatch::Exact);

}  // namespace brackle

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brackle::json {

// The one policy for text that is not valid UTF-8, shared by every reader and writer: it is not
// refused. Each byte that does not begin a valid UTF-8 sequence, and each \u escape of a lone
// surrogate, stands for U+FFFD.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 bytes of a code point.
void appendCodePoint(std::string& out, char32_t codePoint);

// Appends bytes with U+FFFD in place of each byte that does not begin a valid UTF-8 sequence.
void appendValidUtf8(std::string& out, std::string_view bytes);

// Decodes the escape \uXXXX at s[pos] (and the low half that follows a high surrogate) into out,
// a lone surrogate as U+FFFD; returns the bytes used, or 0 when no such escape is there.
std::size_t decodeUnicodeEscape(std::string_view s, std::size_t pos, std::string& out);

// JSON text with the policy applied inside its strings, for readers that refuse what the policy
// accepts; nothing when the text needs no change. Text outside strings is left to the reader.
std::optional<std::string> withPolicyApplied(std::string_view text);

}  // namespace brackle::json

#pragma once
#include <string>
#include <string_view>

namespace brackle::json {

// Which characters a string literal escapes beyond the quote, the backslash and controls.
enum class Escaping {
    // Only what JSON requires; text that is not valid UTF-8 gets U+FFFD as UTF-8 bytes.
    Plain,
    // Also < > & U+2028 U+2029 as \u escapes, so the text is safe inside HTML and script; text that
    // is not valid UTF-8 gets U+FFFD as the escape \ufffd.
    HtmlSafe,
};

// Appends text as a JSON string literal, quotes included: \" \\ \b \f \n \r \t, other controls as
// \u00XX, and the characters the escaping names.
void appendString(std::string& out, std::string_view text, Escaping escaping);

}  // namespace brackle::json

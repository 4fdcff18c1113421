#pragma once
#include <string>
#include <string_view>

namespace brackle::json {

// Appends text as a JSON string literal. Besides the usual escapes, < > & and U+2028 U+2029 are
// written as \u escapes so the text is safe inside HTML and script; invalid UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view text);

// A compact JSON object (no blanks, no newline), members in the order they are added.
class ObjectWriter {
public:
    // Adds a string member.
    ObjectWriter& string(std::string_view key, std::string_view text);
    // Adds a member whose value is already JSON text.
    ObjectWriter& raw(std::string_view key, std::string_view json);
    // The finished object text.
    std::string finish() const;

private:
    std::string body_;
    void appendKey(std::string_view key);
};

}  // namespace brackle::json

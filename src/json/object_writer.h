#pragma once
#include <string>
#include <string_view>

namespace brackle::json {

// A compact JSON object (no blanks, no newline), members in the order they are added, strings
// escaped HTML-safe (see Escaping).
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

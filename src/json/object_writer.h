#pragma once
#include <string>
#include <string_view>

#include "json/escape.h"

namespace brackle::json {

// A compact JSON object (no blanks, no newline), members in the order they are added.
class ObjectWriter {
public:
    // Strings are escaped as escaping says.
    explicit ObjectWriter(Escaping escaping = Escaping::HtmlSafe) : escaping_(escaping) {}
    // Adds a string member.
    ObjectWriter& string(std::string_view key, std::string_view text);
    // Adds a member whose value is already JSON text.
    ObjectWriter& raw(std::string_view key, std::string_view json);
    // The finished object text.
    std::string finish() const;

private:
    Escaping escaping_;
    std::string body_;
    void appendKey(std::string_view key);
};

}  // namespace brackle::json

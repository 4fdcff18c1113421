#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::json {

enum class kind { Null, Boolean, Number, String, Array, Object };

struct objectMember;

// One JSON value as it was read. Objects keep every member in document order, repeated keys
// included, so that a reader can let the last occurrence win and match keys its own way.
struct value {
    kind Kind = kind::Null;
    bool Boolean = false;
    // Set for a number written without fraction or exponent that fits a signed 64-bit integer.
    std::optional<std::int64_t> Integer;
    double Number = 0;
    std::string Text;
    std::vector<value> Items;
    // A named record rather than a pair: a pair of a value inside value is refused by some
    // standard libraries while value is still incomplete.
    std::vector<objectMember> Members;
};

// One member of an object: its key, decoded, and its value.
struct objectMember {
    std::string Key;
    value Value;
};

// The JSON type's name as messages use it ("string", "number", "object", ...).
std::string_view kindName(kind k);

// Reads the first JSON value of text and ignores whatever follows it. Throws an Error that
// names the position and never quotes the input (bodies may hold tokens).
value parseFirst(std::string_view text);

// Reads text that must hold exactly one JSON value, white space around it allowed.
value parseWhole(std::string_view text);

}  // namespace brackle::json

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::json {

enum class Kind { Null, Boolean, Number, String, Array, Object };

struct ObjectMember;

// One JSON value as it was read. Objects keep every member in document order, repeated keys
// included, so that a reader can let the last occurrence win and match keys its own way.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    // Set for a number written without fraction or exponent that fits a signed 64-bit integer.
    std::optional<std::int64_t> integer;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    // A named record rather than a pair: a pair of a value inside value is refused by some
    // standard libraries while value is still incomplete.
    std::vector<ObjectMember> members;
};

// One member of an object: its key, decoded, and its value.
struct ObjectMember {
    std::string key;
    Value value;
};

// The JSON type's name as messages use it ("string", "number", "object", ...).
std::string_view kindName(Kind k);

// Reads the first JSON value of text and ignores whatever follows it. Throws an Error that
// names the position and never quotes the input (bodies may hold tokens).
Value parseFirst(std::string_view text);

// Reads text that must hold exactly one JSON value, white space around it allowed.
Value parseWhole(std::string_view text);

}  // namespace brackle::json

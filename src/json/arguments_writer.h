#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brackle::json {

// Compact JSON of a value, as the MCP request carries it: object members in ascending byte order
// of their keys, integers exactly, whole doubles up to 2^53 without a fraction (5, not 5.0), other
// doubles in their shortest round-trip form, text that is not valid UTF-8 with U+FFFD in its place.
// Throws an Error for a value JSON cannot carry (an infinity or NaN, binary data).
std::string writeCompact(const nlohmann::json& value);

}  // namespace brackle::json

#include "json/arguments_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "json/escape.h"

namespace brackle::json {

namespace {

// Every integer up to this magnitude has an exact double, so such a whole double is an integer.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

template <typename Number>
void appendNumber(std::string& out, Number value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        std::string_view name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
        throw Error("cannot send the number " + std::string(name) + " \u2014 JSON has no infinities or NaN");
    }
    if (value == std::trunc(value) && std::fabs(value) <= kExactIntegerLimit) {
        appendNumber(out, static_cast<std::int64_t>(value));
    } else {
        appendNumber(out, value);  // shortest text that reads back as the same double
    }
}

void appendScalar(std::string& out, const nlohmann::json& value) {
    using type = nlohmann::json::value_t;
    switch (value.type()) {
    case type::null: out += "null"; break;
    case type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case type::string: appendString(out, value.get_ref<const std::string&>(), Escaping::Plain); break;
    case type::number_integer: appendNumber(out, value.get<std::int64_t>()); break;
    case type::number_unsigned: appendNumber(out, value.get<std::uint64_t>()); break;
    case type::number_float: appendDouble(out, value.get<double>()); break;
    default: throw Error("cannot send binary data as JSON");
    }
}

struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
    bool first;
};

}  // namespace

std::string writeCompact(const nlohmann::json& root) {
    std::string out;
    // An explicit stack rather than recursion: arguments read from a user's file may nest deeply.
    std::vector<Frame> open;
    auto begin = [&](const nlohmann::json& value) {
        if (value.is_object() || value.is_array()) {
            out += value.is_object() ? '{' : '[';
            open.push_back({&value, value.cbegin(), true});
        } else {
            appendScalar(out, value);
        }
    };
    begin(root);
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.next == frame.node->cend()) {
            out += frame.node->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!frame.first) out += ',';
        frame.first = false;
        if (frame.node->is_object()) {
            appendString(out, frame.next.key(), Escaping::Plain);
            out += ':';
        }
        const nlohmann::json& child = *frame.next;
        ++frame.next;
        begin(child);  // may grow the stack; frame is not used after this
    }
    return out;
}

}  // namespace brackle::json
